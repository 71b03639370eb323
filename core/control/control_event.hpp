/*
 * Gives every control-stream event a plain struct and wraps them in one variant. Each struct
 * carries its own tag and a compile-time table that pairs JSON names with member pointers, so
 * shared helpers can serialise the held event without a switch over the types. Code that raises an
 * event builds the struct and lets it convert to ControlEvent; code that receives one asks for its
 * tag, its typed struct or its JSON object. A new event needs a struct with both static members
 * and a place in the variant's list.
 */
#pragma once
// ControlEvent: what the control stream announces about itself and about the service's events.
// The lifecycle turns it into the agent status and forwards it to the front end as "control",
// whose payload is to_json(): an object whose first member "type" holds the variant's json_tag,
// followed by its json_fields in order (absent texts as null, numbers as integers); see
// core/json/tagged_event.hpp.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/json/field.hpp"

namespace vuru::core::control {

namespace event {
struct Connecting {
  static constexpr std::string_view json_tag = "connecting";
  // An empty tuple stands for no fields, so the payload is just {"type":"connecting"}.
  static constexpr auto json_fields = std::make_tuple();
};
struct Connected {
  std::string connection_id;
  std::uint64_t expected_config_revision = 0;
  static constexpr std::string_view json_tag = "connected";
  // This table, not the member declarations, decides what is sent and in which order: a member
  // left out of it never reaches the JSON. The names are separate strings, so renaming a C++
  // member alone leaves the payload as it was. Revision 7 on connection "c1" gives
  // {"type":"connected","connection_id":"c1","expected_config_revision":7}.
  static constexpr auto json_fields = json::fields(
      json::field("connection_id", &Connected::connection_id),
      json::field("expected_config_revision", &Connected::expected_config_revision));
};
// Reports the applied revision under a JSON name of its own, where Connected reports the expected
// one, so a reader has to pick the key by the event's tag.
struct Ready {
  std::string connection_id;
  std::uint64_t applied_config_revision = 0;
  static constexpr std::string_view json_tag = "ready";
  static constexpr auto json_fields = json::fields(
      json::field("connection_id", &Ready::connection_id),
      json::field("applied_config_revision", &Ready::applied_config_revision));
};
struct Disconnected {
  std::string message;  // display text of the error that ended the session
  static constexpr std::string_view json_tag = "disconnected";
  static constexpr auto json_fields = json::fields(
      json::field("message", &Disconnected::message));
};
struct Reconnecting {
  // Whole seconds only: a producer that waits 1500 ms has to round before filling this in.
  std::uint64_t delay_seconds = 0;
  static constexpr std::string_view json_tag = "reconnecting";
  static constexpr auto json_fields = json::fields(
      json::field("delay_seconds", &Reconnecting::delay_seconds));
};
struct ConfigApplied {
  std::uint64_t config_revision = 0;
  static constexpr std::string_view json_tag = "config_applied";
  static constexpr auto json_fields = json::fields(
      json::field("config_revision", &ConfigApplied::config_revision));
};
// Failure has its own tag instead of a flag on ConfigApplied, so a reader can tell the two
// outcomes apart from "type" alone. The revision says which configuration the message is about.
struct ConfigApplyFailed {
  std::uint64_t config_revision = 0;
  std::string message;
  static constexpr std::string_view json_tag = "config_apply_failed";
  static constexpr auto json_fields = json::fields(
      json::field("config_revision", &ConfigApplyFailed::config_revision),
      json::field("message", &ConfigApplyFailed::message));
};
struct ProjectActivationChanged {
  std::string project_id;
  std::string device_id;
  std::uint64_t activation_generation = 0;
  // Sent as a bare integer: no enum here names or checks the values, so whatever number is stored
  // reaches the JSON unchanged.
  std::uint32_t status = 0;
  static constexpr std::string_view json_tag = "project_activation_changed";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &ProjectActivationChanged::project_id),
      json::field("device_id", &ProjectActivationChanged::device_id),
      json::field("activation_generation", &ProjectActivationChanged::activation_generation),
      json::field("status", &ProjectActivationChanged::status));
};
// Carries both generations, so a receiver can match the event against the activation it knows:
// with previous_generation 4 and activation_generation 5, a holder of generation 4 can see that
// its own was replaced. Nothing here enforces that the second number is the larger.
struct ProjectActivationReplaced {
  std::string project_id;
  std::uint64_t previous_generation = 0;
  std::uint64_t activation_generation = 0;
  std::string replacement_device_id;
  std::string message;
  static constexpr std::string_view json_tag = "project_activation_replaced";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &ProjectActivationReplaced::project_id),
      json::field("previous_generation", &ProjectActivationReplaced::previous_generation),
      json::field("activation_generation", &ProjectActivationReplaced::activation_generation),
      json::field("replacement_device_id", &ProjectActivationReplaced::replacement_device_id),
      json::field("message", &ProjectActivationReplaced::message));
};
struct ProjectStopped {
  std::string project_id;
  std::uint64_t activation_generation = 0;
  std::string reason;
  std::string message;
  static constexpr std::string_view json_tag = "project_stopped";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &ProjectStopped::project_id),
      json::field("activation_generation", &ProjectStopped::activation_generation),
      json::field("reason", &ProjectStopped::reason),
      json::field("message", &ProjectStopped::message));
};
struct SessionRevoked {
  std::string reason;
  std::string message;
  static constexpr std::string_view json_tag = "session_revoked";
  static constexpr auto json_fields = json::fields(
      json::field("reason", &SessionRevoked::reason),
      json::field("message", &SessionRevoked::message));
};
// Has the same two members as SessionRevoked, so only the type and its tag keep them apart;
// building the wrong one still compiles and yields a payload of the same shape.
struct ConnectionReplaced {
  std::string reason;
  std::string message;
  static constexpr std::string_view json_tag = "connection_replaced";
  static constexpr auto json_fields = json::fields(
      json::field("reason", &ConnectionReplaced::reason),
      json::field("message", &ConnectionReplaced::message));
};
struct DeviceRevoked {
  std::string device_id;
  std::string reason;
  std::string message;
  static constexpr std::string_view json_tag = "device_revoked";
  static constexpr auto json_fields = json::fields(
      json::field("device_id", &DeviceRevoked::device_id),
      json::field("reason", &DeviceRevoked::reason),
      json::field("message", &DeviceRevoked::message));
};
struct DocumentSyncRequested {
  std::string request_id;
  std::string project_id;
  std::string document_id;
  std::string requested_by_device_id;
  std::string workspace_plaintext_hash;
  std::uint64_t local_revision = 0;
  // Signed, unlike the revision above, and not optional: a value never filled in is sent as 0, not
  // as null, so a reader cannot tell it from a real zero.
  std::int64_t expires_at_ms = 0;
  static constexpr std::string_view json_tag = "document_sync_requested";
  static constexpr auto json_fields = json::fields(
      json::field("request_id", &DocumentSyncRequested::request_id),
      json::field("project_id", &DocumentSyncRequested::project_id),
      json::field("document_id", &DocumentSyncRequested::document_id),
      json::field("requested_by_device_id", &DocumentSyncRequested::requested_by_device_id),
      json::field("workspace_plaintext_hash", &DocumentSyncRequested::workspace_plaintext_hash),
      json::field("local_revision", &DocumentSyncRequested::local_revision),
      json::field("expires_at_ms", &DocumentSyncRequested::expires_at_ms));
};
// With no editor the key stays in the payload as "editor_device_id":null. An empty string would be
// sent as "" instead, so a producer must leave the optional unset to say that nobody holds the
// lease.
struct DocumentEditorChanged {
  std::string project_id;
  std::string document_id;
  std::optional<std::string> editor_device_id;  // none: nobody holds the editor lease
  std::uint64_t editor_revision = 0;
  std::uint64_t document_revision = 0;
  static constexpr std::string_view json_tag = "document_editor_changed";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &DocumentEditorChanged::project_id),
      json::field("document_id", &DocumentEditorChanged::document_id),
      json::field("editor_device_id", &DocumentEditorChanged::editor_device_id),
      json::field("editor_revision", &DocumentEditorChanged::editor_revision),
      json::field("document_revision", &DocumentEditorChanged::document_revision));
};
// The flag and the version are independent here: portal_enabled may be true while
// published_version_id is null, so a consumer has to look at both.
struct DocumentPortalStateChanged {
  std::string project_id;
  std::string document_id;
  bool portal_enabled = false;
  std::optional<std::string> published_version_id;  // none: no version is published
  std::uint64_t portal_revision = 0;
  std::uint64_t document_revision = 0;
  static constexpr std::string_view json_tag = "document_portal_state_changed";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &DocumentPortalStateChanged::project_id),
      json::field("document_id", &DocumentPortalStateChanged::document_id),
      json::field("portal_enabled", &DocumentPortalStateChanged::portal_enabled),
      json::field("published_version_id", &DocumentPortalStateChanged::published_version_id),
      json::field("portal_revision", &DocumentPortalStateChanged::portal_revision),
      json::field("document_revision", &DocumentPortalStateChanged::document_revision));
};
struct ServerShutdown {
  std::string reason;
  // Zero is also the default, so the payload does not show whether a delay was given.
  std::uint32_t retry_after_seconds = 0;
  static constexpr std::string_view json_tag = "server_shutdown";
  static constexpr auto json_fields = json::fields(
      json::field("reason", &ServerShutdown::reason),
      json::field("retry_after_seconds", &ServerShutdown::retry_after_seconds));
};
struct Stopped {
  static constexpr std::string_view json_tag = "stopped";
  static constexpr auto json_fields = std::make_tuple();
};
}  // namespace event

// Declaring the converting constructor suppresses the default one, so an event always begins as
// one concrete struct and there is no empty state to handle.
struct ControlEvent {
  // Declaration order is the order of the tags' definition; do not reorder.
  using Variant = std::variant<event::Connecting, event::Connected, event::Ready, event::Disconnected,
                               event::Reconnecting, event::ConfigApplied, event::ConfigApplyFailed,
                               event::ProjectActivationChanged, event::ProjectActivationReplaced,
                               event::ProjectStopped, event::SessionRevoked, event::ConnectionReplaced,
                               event::DeviceRevoked, event::DocumentSyncRequested, event::DocumentEditorChanged,
                               event::DocumentPortalStateChanged, event::ServerShutdown, event::Stopped>;

  // The first condition removes this constructor from overload resolution for types the variant
  // cannot take. The second keeps it away from ControlEvent itself: for a non-const lvalue, E&&
  // would bind as ControlEvent&, a closer match than the copy constructor's const reference. For
  // example, event::Reconnecting{5} converts to an event whose type() is "reconnecting".
  template <class E, std::enable_if_t<std::is_constructible_v<Variant, E&&> &&
                                          !std::is_same_v<std::decay_t<E>, ControlEvent>, int> = 0>
  ControlEvent(E&& e) : value(std::forward<E>(e)) {}  // NOLINT: every variant converts implicitly

  // Gives null when another alternative is held, so test the result before using it. E must be one
  // of the variant's types, or the call does not compile.
  template <class E>
  const E* get_if() const noexcept {
    // The pointer refers into this object: it dangles once the event is destroyed or another
    // alternative is assigned to value.
    return std::get_if<E>(&value);
  }

  // "connecting", "connected", ..., "stopped".
  std::string_view type() const noexcept;
  // Builds a new object on each call; a Reconnecting with delay 5 becomes
  // {"type":"reconnecting","delay_seconds":5}.
  boost::json::object to_json() const;

  // Public, so callers can std::visit it, and a visitor must then cover every alternative,
  // including any added later.
  Variant value;
};

}  // namespace vuru::core::control
