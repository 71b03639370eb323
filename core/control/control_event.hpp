#pragma once
// ControlEvent: what the control stream announces about itself and about the service's events.
// The lifecycle turns it into the agent status and forwards it to the front end as "control",
// whose payload is to_json(): an object whose first member "type" holds the variant's tag, followed
// by the variant's members in declaration order (absent texts as null, numbers as integers).

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vuru::core::control {

namespace event {
struct Connecting {};
struct Connected {
  std::string connection_id;
  std::uint64_t expected_config_revision = 0;
};
struct Ready {
  std::string connection_id;
  std::uint64_t applied_config_revision = 0;
};
struct Disconnected {
  std::string message;  // display text of the error that ended the session
};
struct Reconnecting {
  std::uint64_t delay_seconds = 0;
};
struct ConfigApplied {
  std::uint64_t config_revision = 0;
};
struct ConfigApplyFailed {
  std::uint64_t config_revision = 0;
  std::string message;
};
struct ProjectActivationChanged {
  std::string project_id;
  std::string device_id;
  std::uint64_t activation_generation = 0;
  std::uint32_t status = 0;
};
struct ProjectActivationReplaced {
  std::string project_id;
  std::uint64_t previous_generation = 0;
  std::uint64_t activation_generation = 0;
  std::string replacement_device_id;
  std::string message;
};
struct ProjectStopped {
  std::string project_id;
  std::uint64_t activation_generation = 0;
  std::string reason;
  std::string message;
};
struct SessionRevoked {
  std::string reason;
  std::string message;
};
struct ConnectionReplaced {
  std::string reason;
  std::string message;
};
struct DeviceRevoked {
  std::string device_id;
  std::string reason;
  std::string message;
};
struct DocumentSyncRequested {
  std::string request_id;
  std::string project_id;
  std::string document_id;
  std::string requested_by_device_id;
  std::string workspace_plaintext_hash;
  std::uint64_t local_revision = 0;
  std::int64_t expires_at_ms = 0;
};
struct DocumentEditorChanged {
  std::string project_id;
  std::string document_id;
  std::optional<std::string> editor_device_id;  // none: nobody holds the editor lease
  std::uint64_t editor_revision = 0;
  std::uint64_t document_revision = 0;
};
struct DocumentPortalStateChanged {
  std::string project_id;
  std::string document_id;
  bool portal_enabled = false;
  std::optional<std::string> published_version_id;  // none: no version is published
  std::uint64_t portal_revision = 0;
  std::uint64_t document_revision = 0;
};
struct ServerShutdown {
  std::string reason;
  std::uint32_t retry_after_seconds = 0;
};
struct Stopped {};
}  // namespace event

struct ControlEvent {
  // Declaration order is the order of the tags' definition; do not reorder.
  using Variant = std::variant<event::Connecting, event::Connected, event::Ready, event::Disconnected,
                               event::Reconnecting, event::ConfigApplied, event::ConfigApplyFailed,
                               event::ProjectActivationChanged, event::ProjectActivationReplaced,
                               event::ProjectStopped, event::SessionRevoked, event::ConnectionReplaced,
                               event::DeviceRevoked, event::DocumentSyncRequested, event::DocumentEditorChanged,
                               event::DocumentPortalStateChanged, event::ServerShutdown, event::Stopped>;

  template <class E, std::enable_if_t<std::is_constructible_v<Variant, E&&> &&
                                          !std::is_same_v<std::decay_t<E>, ControlEvent>, int> = 0>
  ControlEvent(E&& e) : value(std::forward<E>(e)) {}  // NOLINT: every variant converts implicitly

  template <class E>
  const E* get_if() const noexcept {
    return std::get_if<E>(&value);
  }

  // "connecting", "connected", ..., "stopped".
  std::string_view type() const noexcept;
  boost::json::object to_json() const;

  Variant value;
};

}  // namespace vuru::core::control
