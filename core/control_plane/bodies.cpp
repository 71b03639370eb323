/*
 * Turns the requests of commands into REST bodies and writes the partial-update bodies as JSON.
 * The builder functions join a request's own members with UUIDs that the caller has already
 * parsed, without checking anything. The three Codec writers at the end then go through
 * write_patch_body, which adds the braces and the revision, and through write_patch_member, which
 * decides for each member whether it appears at all. Bodies with a json_fields table need no
 * writer here.
 */
#include "core/control_plane/bodies.hpp"

#include <utility>

namespace vuru::core::control_plane {
namespace {

// One PatchInput member of a REST body: nothing when Unset, null when Null, else the bare value.
template <class T>
Result<void, json::Error> write_patch_member(json::Sink& sink, std::string_view key, const PatchInput<T>& patch) {
  // The state is settled before the key is written, because an Unset member must leave no trace: a
  // key without a value after it would break the JSON object.
  switch (patch.state) {
    case json::PatchState::unset:
      return {};
    case json::PatchState::null:
      sink.key(key);
      sink.null();
      return {};
    case json::PatchState::value:
      break;
  }
  sink.key(key);
  // Patch::of() always carries the value; a hand-made Value without one is written as null.
  if (!patch.value) {
    sink.null();
    return {};
  }
  // An error from the value's own codec goes back to the caller after the key has already been
  // written, so the text is unfinished at that point.
  return json::Codec<T>::write(sink, *patch.value);
}

// "{", expected_config_revision, then each member written by `members`, "}".
template <class Members>
Result<void, json::Error> write_patch_body(json::Sink& sink, std::uint64_t revision, Members&& members) {
  // With revision 7, group_id Null, name Unset, enabled a Value of true and sort_order Unset, a
  // project update comes out as {"expected_config_revision":7,"group_id":null,"enabled":true}.
  sink.begin_object();
  sink.key("expected_config_revision");
  sink.value(revision);
  // A failing member ends the writing at once, and the object stays without its closing brace.
  if (auto r = members(); !r) return r;
  sink.end_object();
  return {};
}

}  // namespace

ProjectCreateBody project_create_body(ProjectCreateCommandRequest request, std::optional<Uuid> group_id) {
  // The values follow the declaration order of ProjectCreateBody, not names. Since name and slug
  // are both strings, swapping them would still compile.
  return {request.expected_config_revision, group_id, std::move(request.name), std::move(request.slug),
          request.enabled, request.sort_order};
}

ProjectUpdateBody project_update_body(ProjectUpdateCommandRequest request, PatchInput<Uuid> group_id) {
  // group_id stays a PatchInput, so "leave the group alone" (Unset) and "take it out of its group"
  // (Null) remain different requests. The create body has just an optional, where none means null.
  return {request.expected_config_revision, std::move(group_id), std::move(request.name), request.enabled,
          request.sort_order};
}

GroupCreateBody group_create_body(GroupCreateCommandRequest request, std::optional<Uuid> parent_id) {
  return {request.expected_config_revision, parent_id, std::move(request.name), request.sort_order};
}

GroupUpdateBody group_update_body(GroupUpdateCommandRequest request, PatchInput<Uuid> parent_id) {
  return {request.expected_config_revision, std::move(parent_id), std::move(request.name), request.sort_order};
}

DomainCreateBody domain_create_body(DomainCreateCommandRequest request) {
  return {request.expected_config_revision, std::move(request.domain_slug),        request.is_primary,
          std::move(request.upstream_path_prefix), request.upstream_host_mode, std::move(request.upstream_host_value)};
}

DomainRoutingUpdateBody domain_routing_update_body(DomainRoutingUpdateCommandRequest request) {
  // is_primary comes last here but third in DomainCreateBody, so the two lists can't be copied
  // from one another.
  return {request.expected_config_revision, std::move(request.upstream_path_prefix), request.upstream_host_mode,
          std::move(request.upstream_host_value), request.is_primary};
}

ProjectTargetUpsertBody target_upsert_body(ProjectTargetUpsertCommandRequest request) {
  // tls_verify and enabled are neighbouring bools, and exchanging them would go unnoticed by the
  // compiler.
  return {request.expected_config_revision, request.target_scheme, std::move(request.target_host),
          request.target_port, request.tls_verify, request.enabled};
}

}  // namespace vuru::core::control_plane

namespace vuru::core::json {

using control_plane::write_patch_body;
using control_plane::write_patch_member;

Result<void, Error> Codec<control_plane::ProjectUpdateBody>::write(Sink& sink,
                                                                    const control_plane::ProjectUpdateBody& body) {
  // The lambda may capture by reference because write_patch_body calls it before returning. If all
  // four members are Unset, the object holds the revision alone.
  return write_patch_body(sink, body.expected_config_revision, [&]() -> Result<void, Error> {
    if (auto r = write_patch_member(sink, "group_id", body.group_id); !r) return r;
    if (auto r = write_patch_member(sink, "name", body.name); !r) return r;
    if (auto r = write_patch_member(sink, "enabled", body.enabled); !r) return r;
    return write_patch_member(sink, "sort_order", body.sort_order);
  });
}

Result<void, Error> Codec<control_plane::GroupUpdateBody>::write(Sink& sink,
                                                                  const control_plane::GroupUpdateBody& body) {
  return write_patch_body(sink, body.expected_config_revision, [&]() -> Result<void, Error> {
    if (auto r = write_patch_member(sink, "parent_id", body.parent_id); !r) return r;
    if (auto r = write_patch_member(sink, "name", body.name); !r) return r;
    return write_patch_member(sink, "sort_order", body.sort_order);
  });
}

Result<void, Error> Codec<control_plane::DomainRoutingUpdateBody>::write(
    Sink& sink, const control_plane::DomainRoutingUpdateBody& body) {
  return write_patch_body(sink, body.expected_config_revision, [&]() -> Result<void, Error> {
    if (auto r = write_patch_member(sink, "upstream_path_prefix", body.upstream_path_prefix); !r) return r;
    if (auto r = write_patch_member(sink, "upstream_host_mode", body.upstream_host_mode); !r) return r;
    if (auto r = write_patch_member(sink, "upstream_host_value", body.upstream_host_value); !r) return r;
    return write_patch_member(sink, "is_primary", body.is_primary);
  });
}

}  // namespace vuru::core::json
