/*
 * Handles each control-plane command by reading and checking all arguments before any handles are
 * taken, then running one operation and settling the invocation once. Plain reads go through
 * reply_on_handles, writes through reply_write_on_handles, and the writes that name one identifier
 * and a revision share write_at_revision on top of that. The tree command follows its own path,
 * because it chooses between the cache and a fetch. Operations are passed down as lambdas that
 * refer to locals of the command's coroutine, which stay valid because the command awaits the
 * helper to its end.
 */
#include "desktop/commands/control_plane_commands.hpp"

#include <string>
#include <utility>

#include "core/control_plane/requests.hpp"
#include "core/control_plane/writes.hpp"
#include "core/log/log.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace cp = core::control_plane;
namespace cpc = control_plane_commands;

// The one argument of device_rename.
struct DeviceRenameCommandRequest {
  // Moved unchanged into the rename call; this file neither trims nor checks it.
  std::string name;

  // The name and the field table describe this type to the JSON layer, so p.required can read it;
  // a member added here also needs an entry in json_fields.
  static constexpr std::string_view json_name = "DeviceRenameCommandRequest";
  static constexpr auto json_fields = core::json::fields(core::json::field("name", &DeviceRenameCommandRequest::name));
};

// The commands that only call the control plane: `call(handles)` on the agent's handles (a failure
// to get them rejects the call), its outcome replied as it is.
template <class Call>
boost::asio::awaitable<void> reply_on_handles(const ControlPlaneContext& context, ipc::Invocation& invocation,
                                              Call call) {
  // The context and the invocation are held by reference across suspensions, so the calling
  // command must own the invocation and stay suspended until this coroutine ends.
  auto handles = co_await cpc::runtime_handles_or_error(*context.lifecycle);
  if (!handles) co_return ipc::reject(invocation, handles.error());
  // The handles stay in this frame while the operation runs, so the call may keep a reference to
  // them until it finishes.
  auto outcome = co_await call(*handles);
  // Success and failure both go through this one reply, so a caller must not settle the invocation
  // again.
  ipc::reply(invocation, outcome);
}

// The same for a write: the refreshed tree is broadcast, then `after(written)` does what the write
// leaves to this client (its failures are its own warnings), then the write's result is replied.
template <class Write, class After>
boost::asio::awaitable<void> reply_write_on_handles(const ControlPlaneContext& context, ipc::Invocation& invocation,
                                                    Write write, After after) {
  auto handles = co_await cpc::runtime_handles_or_error(*context.lifecycle);
  if (!handles) co_return ipc::reject(invocation, handles.error());
  // A refused write ends at the next line: nothing is broadcast, no follow-up runs, and the caller
  // gets the write's own error.
  auto written = co_await write(*handles);
  if (!written) co_return ipc::reject(invocation, std::move(written).error());
  // The broadcast comes before the follow-up, so listeners get the new tree without waiting for
  // local work such as purging a deleted project's documents.
  cpc::publish_synced_project_tree(context, written->project_tree_sync);
  // Awaited, so the reply goes out only after the follow-up has finished. `after` is a by-value
  // parameter because a lambda coroutine reaches its captures through the closure object, which
  // must live until the coroutine ends.
  co_await after(*written);
  ipc::resolve(invocation, *written);
}

// The overload for writes that leave nothing to do on this device: it passes a follow-up that
// finishes at once, so both kinds of write keep the same order of broadcast and reply.
template <class Write>
boost::asio::awaitable<void> reply_write_on_handles(const ControlPlaneContext& context, ipc::Invocation& invocation,
                                                    Write write) {
  auto nothing_after = [](const auto&) -> boost::asio::awaitable<void> { co_return; };
  co_await reply_write_on_handles(context, invocation, std::move(write), std::move(nothing_after));
}

// What this client does after a write on its own copy of the account's data: clean_up(context,
// account, id).
using CleanUp = boost::asio::awaitable<void> (*)(const ControlPlaneContext&, core::Uuid, core::Uuid);

// The writes that take one identifier (read from `id_key`) and the expected config revision. With a
// `clean_up`, it runs after the write for the account signed in before it, when there was one.
template <class T>
boost::asio::awaitable<void> write_at_revision(const ControlPlaneContext& context, ipc::Invocation& invocation,
                                               std::string_view id_key,
                                               cp::SyncedWrite<T> (*write)(const cp::ControlPlaneHandles&, core::Uuid,
                                                                           std::uint64_t),
                                               CleanUp clean_up = nullptr) {
  // Both arguments are read before the single check, and neither value is used until ok() has
  // accepted them together.
  ipc::Parameters p{invocation};
  const auto id = p.uuid(id_key, ipc::UuidRule::nil_as_invalid);
  const auto revision = p.required<std::uint64_t>("expectedConfigRevision");
  if (!p.ok()) co_return p.reject(invocation);
  // Read before the write: the clean-up belongs to the account that made it.
  const auto account = clean_up ? context.signed_in_account() : std::nullopt;
  // Only binds the arguments; the write starts once the handles have been obtained.
  auto bound = [&](const cp::ControlPlaneHandles& handles) { return write(handles, id, revision); };
  auto after = [&](const auto&) -> boost::asio::awaitable<void> {
    // Without a clean_up the account was never read, so this one test covers both "no clean-up
    // wanted" and "nobody signed in", and the null function pointer is not called.
    if (account) co_await clean_up(context, *account, id);
  };
  co_await reply_write_on_handles(context, invocation, std::move(bound), std::move(after));
}

// A deleted project's documents and directory go from this device.
boost::asio::awaitable<void> purge_deleted_project(const ControlPlaneContext& context, core::Uuid account,
                                                   core::Uuid project_id) {
  // Adapts the context's std::function to the plain function pointer that CleanUp asks for.
  co_await context.purge_deleted_project(account, project_id);
}

// A stopped project's documents are no longer cached for its account.
boost::asio::awaitable<void> evict_stopped_project(const ControlPlaneContext& context, core::Uuid account,
                                                   core::Uuid project_id) {
  // The eviction is an ordinary synchronous call; the co_return after it makes this function a
  // coroutine, so that it matches CleanUp.
  context.evict_project_cache(account, project_id);
  co_return;
}

}  // namespace

namespace control_plane_commands {

// Keeps the three states apart, so an update can still tell a field that was left out from one
// that was set to null. For example, a null patch comes back as null without any parsing, while a
// value patch with a malformed text gives an error that carries `name`.
core::Result<core::json::Patch<core::Uuid>, core::CommandError> parse_uuid_patch(
    std::string_view name, const core::json::Patch<std::string>& patch) {
  switch (patch.state) {
    case core::json::PatchState::unset: return core::json::Patch<core::Uuid>::unset();
    case core::json::PatchState::null: return core::json::Patch<core::Uuid>::null();
    case core::json::PatchState::value: break;
  }
  // The fallback covers a patch in the value state that holds no text: it goes through the same
  // parser instead of reading an empty optional.
  auto id = ipc::parse_uuid(name, patch.value.value_or(std::string()), ipc::UuidRule::nil_as_invalid);
  if (!id) return std::move(id).error();
  return core::json::Patch<core::Uuid>::of(*id);
}

// Lets the commands work with one error type: a CoreError from the preparation is converted here,
// so callers can pass the error straight to ipc::reject.
boost::asio::awaitable<core::Result<cp::ControlPlaneHandles, core::CommandError>> runtime_handles_or_error(
    lifecycle::AgentHost& lifecycle) {
  auto handles = co_await lifecycle::runtime_handles(lifecycle);
  if (!handles) co_return core::CommandError::from_core(std::move(handles).error());
  // Takes just the two parts the control-plane operations use from the prepared runtime.
  co_return cp::ControlPlaneHandles{handles->auth_manager, handles->project_tree_refresh()};
}

// Returns nothing, so a caller cannot fail because of the broadcast.
void publish_synced_project_tree(const ControlPlaneContext& context, const cp::ProjectTreeSync& sync) {
  if (!sync.project_tree) return;
  auto payload = core::json::to_value(*sync.project_tree);
  // A tree that cannot be encoded is logged and its event dropped; the command goes on to reply,
  // since a write before it has already been accepted.
  if (!payload) {
    core::log::warn(core::log::kDesktopTarget, "项目树事件无法编码", {{"error", payload.error().text()}});
    return;
  }
  context.publish(events::AppEvent::of(events::EventKind::project_tree, std::move(payload).value()));
}

}  // namespace control_plane_commands

// A pure read: no tree is broadcast, and the project or the error is replied as the operation gave
// it.
boost::asio::awaitable<void> project_get(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const cp::ControlPlaneHandles& handles) { return cp::get_project(handles, project_id); };
  co_await reply_on_handles(context, invocation, std::move(call));
}

// Two kinds of identifier meet here: projectId is a command argument, while group_id sits inside
// the request and is a patch, so it needs its own parse after the arguments have passed.
boost::asio::awaitable<void> project_update(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  auto request = p.required<cp::ProjectUpdateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  // Must come before the body is built, because the request is moved away there. A bad identifier
  // rejects the command before any handles are taken.
  auto group_id = cpc::parse_uuid_patch("group_id", request.group_id);
  if (!group_id) co_return ipc::reject(invocation, group_id.error());
  cp::ProjectUpdateBody body = cp::project_update_body(std::move(request), std::move(group_id).value());
  auto write = [&](const cp::ControlPlaneHandles& handles) {
    // The body is moved out of the command's local, so this lambda can be called only once; a
    // second call would send a moved-from body.
    return cp::update_project(handles, project_id, std::move(body));
  };
  co_await reply_write_on_handles(context, invocation, std::move(write));
}

// Works like project_update, with parent_id as the patch: unset, null and a new parent reach the
// body as three different states.
boost::asio::awaitable<void> group_update(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto group_id = p.uuid("groupId", ipc::UuidRule::nil_as_invalid);
  auto request = p.required<cp::GroupUpdateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  // Read from the request while it is still whole; the next step moves it into the body.
  auto parent_id = cpc::parse_uuid_patch("parent_id", request.parent_id);
  if (!parent_id) co_return ipc::reject(invocation, parent_id.error());
  cp::GroupUpdateBody body = cp::group_update_body(std::move(request), std::move(parent_id).value());
  auto write = [&](const cp::ControlPlaneHandles& handles) {
    return cp::update_project_group(handles, group_id, std::move(body));
  };
  co_await reply_write_on_handles(context, invocation, std::move(write));
}

boost::asio::awaitable<void> group_delete(const ControlPlaneContext& context, ipc::Invocation invocation) {
  // No clean-up is passed, so the signed-in account is not read and nothing on this device changes
  // beyond the broadcast tree.
  co_await write_at_revision(context, invocation, "groupId", cp::delete_project_group);
}

// Replies with the domains of one project; as a read, it leaves the project tree alone.
boost::asio::awaitable<void> domain_list(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const cp::ControlPlaneHandles& handles) { return cp::list_project_domains(handles, project_id); };
  co_await reply_on_handles(context, invocation, std::move(call));
}

boost::asio::awaitable<void> device_list(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // No argument is read, yet the check stays ahead of the handles, as in the other commands.
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const cp::ControlPlaneHandles& handles) { return cp::list_devices(handles); };
  co_await reply_on_handles(context, invocation, std::move(call));
}

// Renames any device by identifier, and does extra work only when that device is this one, whose
// name is also part of the public session state.
boost::asio::awaitable<void> device_rename(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto device_id = p.uuid("deviceId", ipc::UuidRule::nil_as_invalid);
  auto request = p.required<DeviceRenameCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  // Fixed once, before anything is sent: a sign-in or sign-out meanwhile does not change it.
  const auto session = context.auth->session_snapshot();
  // False without a session, so the follow-up is then skipped. With a session, the comparison uses
  // the device identifier, not the name that is about to change.
  const bool is_own_device = session && session->device.id == device_id;
  auto write = [&](const cp::ControlPlaneHandles& handles) {
    return cp::rename_device(handles, device_id, std::move(request.name));
  };
  auto refresh_session = [&](const auto&) -> boost::asio::awaitable<void> {
    // Another device's name is not in this client's session state, so there is nothing to refresh.
    if (!is_own_device) co_return;
    // The public session state carries the device's name; its check only refreshes that.
    auto verified = co_await context.verify_session();
    // The service has already accepted the new name, so a failed check is only logged and the
    // caller still gets the rename's result.
    if (!verified) {
      core::log::warn(core::log::kDesktopTarget, "当前设备改名成功，但刷新公开 Session 状态失败",
                      {{"error", verified.error().display()}});
    }
  };
  co_await reply_write_on_handles(context, invocation, std::move(write), std::move(refresh_session));
}

// The follow-up takes the created project from the write's result, since its identifier is not
// known before the service has answered.
boost::asio::awaitable<void> project_create(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<cp::ProjectCreateCommandRequest>("request");
  // The request's fields may be looked at only after this check; the second one below covers the
  // group identifier read from inside the request.
  if (!p.ok()) co_return p.reject(invocation);
  const auto group_id = p.optional_uuid_of("group_id", request.group_id, ipc::UuidRule::nil_as_invalid);
  if (!p.ok()) co_return p.reject(invocation);
  // group_id was parsed from the request before this move and is passed on separately as a UUID,
  // or as nothing when the request names no group.
  cp::ProjectCreateBody body = cp::project_create_body(std::move(request), group_id);
  auto write = [&](const cp::ControlPlaneHandles& handles) { return cp::create_project(handles, std::move(body)); };
  auto prepare = [&](const cp::ProjectTreeSyncedResult<core::project_tree::Project>& created)
      -> boost::asio::awaitable<void> {
    // A result without a project has nothing to prepare; the reply is sent all the same.
    if (created.value) co_await context.prepare_created_project(*created.value);
  };
  co_await reply_write_on_handles(context, invocation, std::move(write), std::move(prepare));
}

boost::asio::awaitable<void> project_delete(const ControlPlaneContext& context, ipc::Invocation invocation) {
  // The purge uses the account read before the write, so a change of account while the request is
  // running does not direct it at someone else's local data.
  co_await write_at_revision(context, invocation, "projectId", cp::delete_project, purge_deleted_project);
}

// Activation needs no local follow-up, unlike project_stop, which drops cached data.
boost::asio::awaitable<void> project_activate(const ControlPlaneContext& context, ipc::Invocation invocation) {
  co_await write_at_revision(context, invocation, "projectId", cp::activate_project);
}

boost::asio::awaitable<void> project_stop(const ControlPlaneContext& context, ipc::Invocation invocation) {
  // The eviction runs after the service has accepted the stop, so a rejected stop leaves the cache
  // as it was.
  co_await write_at_revision(context, invocation, "projectId", cp::stop_project, evict_stopped_project);
}

boost::asio::awaitable<void> project_target_upsert(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  auto request = p.required<cp::ProjectTargetUpsertCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  // Building the body yields no error to check here, so the command goes straight from the
  // accepted arguments to the write.
  cp::ProjectTargetUpsertBody body = cp::target_upsert_body(std::move(request));
  auto write = [&](const cp::ControlPlaneHandles& handles) {
    return cp::upsert_project_target(handles, project_id, std::move(body));
  };
  co_await reply_write_on_handles(context, invocation, std::move(write));
}

// The target is addressed by its project's identifier and the expected revision; no target
// identifier is read.
boost::asio::awaitable<void> project_target_delete(const ControlPlaneContext& context, ipc::Invocation invocation) {
  co_await write_at_revision(context, invocation, "projectId", cp::delete_project_target);
}

// Follows project_create's two checks, first for the request and then for the parent inside it,
// but has no local follow-up.
boost::asio::awaitable<void> group_create(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<cp::GroupCreateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parent_id = p.optional_uuid_of("parent_id", request.parent_id, ipc::UuidRule::nil_as_invalid);
  if (!p.ok()) co_return p.reject(invocation);
  // parent_id was taken from the request earlier, so the request can be moved here.
  cp::GroupCreateBody body = cp::group_create_body(std::move(request), parent_id);
  auto write = [&](const cp::ControlPlaneHandles& handles) { return cp::create_group(handles, std::move(body)); };
  co_await reply_write_on_handles(context, invocation, std::move(write));
}

boost::asio::awaitable<void> domain_create(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  auto request = p.required<cp::DomainCreateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  cp::DomainCreateBody body = cp::domain_create_body(std::move(request));
  auto write = [&](const cp::ControlPlaneHandles& handles) {
    // Moves the body, so the write can be started only once.
    return cp::create_domain(handles, project_id, std::move(body));
  };
  co_await reply_write_on_handles(context, invocation, std::move(write));
}

// A domain is addressed through its project, so both identifiers are read and must be valid before
// the routing body is built.
boost::asio::awaitable<void> domain_update_routing(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  const auto domain_id = p.uuid("domainId", ipc::UuidRule::nil_as_invalid);
  auto request = p.required<cp::DomainRoutingUpdateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  cp::DomainRoutingUpdateBody body = cp::domain_routing_update_body(std::move(request));
  auto write = [&](const cp::ControlPlaneHandles& handles) {
    return cp::update_domain_routing(handles, project_id, domain_id, std::move(body));
  };
  co_await reply_write_on_handles(context, invocation, std::move(write));
}

// Takes two identifiers, which write_at_revision cannot carry, so the same steps are written out
// here.
boost::asio::awaitable<void> domain_delete(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  const auto domain_id = p.uuid("domainId", ipc::UuidRule::nil_as_invalid);
  // Required, so a delete without an expected revision is rejected before anything is sent.
  const auto revision = p.required<std::uint64_t>("expectedConfigRevision");
  if (!p.ok()) co_return p.reject(invocation);
  auto write = [&](const cp::ControlPlaneHandles& handles) {
    return cp::delete_domain(handles, project_id, domain_id, revision);
  };
  co_await reply_write_on_handles(context, invocation, std::move(write));
}

// With refresh=true it fetches while online but reads the cache while offline. Without refresh it
// reads the cache first and, when online, fetches only if that holds nothing.
boost::asio::awaitable<void> project_tree_get(const ControlPlaneContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const bool refresh = p.optional<bool>("refresh").value_or(false);
  if (!p.ok()) co_return p.reject(invocation);
  auto handles = co_await cpc::runtime_handles_or_error(*context.lifecycle);
  if (!handles) co_return ipc::reject(invocation, handles.error());
  // Read once, so the cache decision and the fetch decision below agree even if the mode changes
  // in between.
  const bool online = context.is_online();
  std::optional<core::project_tree::ProjectTree> tree;
  if (!(online && refresh)) {
    auto cached = core::project_tree::current_tree_snapshot(*handles->tree.cache);
    // A cache that cannot be read rejects the command; only an empty one leads on to a fetch.
    if (!cached) co_return ipc::reject(invocation, std::move(cached).error());
    tree = std::move(cached).value();
  }
  if (!tree && online) {
    auto fetched = co_await cp::refresh_project_tree(handles->tree);
    // A failed fetch rejects too: a requested refresh does not quietly fall back to the cached
    // tree.
    if (!fetched) co_return ipc::reject(invocation, std::move(fetched).error());
    tree = std::move(fetched).value();
  }
  // Reached only offline with an empty cache. Null is a successful answer, and nothing is
  // reconciled or broadcast.
  if (!tree) co_return ipc::resolve(invocation, nullptr);
  // Awaited before the broadcast, so listeners hear of the tree after the workspace has been
  // brought in line with it. Without a signed-in account this step is skipped, and the tree is
  // still published and returned.
  if (const auto account = context.signed_in_account()) co_await context.reconcile_content_workspace(*account, *tree);
  // Wraps the tree as a write's report in order to reuse the same publisher. The tree is copied
  // because the reply below still needs it.
  const cp::ProjectTreeSync broadcast{cp::ProjectTreeSyncStatus::synchronized, tree, std::nullopt};
  cpc::publish_synced_project_tree(context, broadcast);
  ipc::resolve(invocation, *tree);
}

}  // namespace vuru::desktop::commands
