#include "core/control/control_event.hpp"

#include <array>

namespace vuru::core::control {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<ControlEvent::Variant>> kTags = {
    "connecting",
    "connected",
    "ready",
    "disconnected",
    "reconnecting",
    "config_applied",
    "config_apply_failed",
    "project_activation_changed",
    "project_activation_replaced",
    "project_stopped",
    "session_revoked",
    "connection_replaced",
    "device_revoked",
    "document_sync_requested",
    "document_editor_changed",
    "document_portal_state_changed",
    "server_shutdown",
    "stopped",
};

boost::json::value text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

// Appends the members of one variant to `out`, in declaration order.
struct Members {
  boost::json::object& out;

  void operator()(const event::Connecting&) const {}
  void operator()(const event::Stopped&) const {}
  void operator()(const event::Connected& e) const {
    out["connection_id"] = e.connection_id;
    out["expected_config_revision"] = e.expected_config_revision;
  }
  void operator()(const event::Ready& e) const {
    out["connection_id"] = e.connection_id;
    out["applied_config_revision"] = e.applied_config_revision;
  }
  void operator()(const event::Disconnected& e) const { out["message"] = e.message; }
  void operator()(const event::Reconnecting& e) const { out["delay_seconds"] = e.delay_seconds; }
  void operator()(const event::ConfigApplied& e) const { out["config_revision"] = e.config_revision; }
  void operator()(const event::ConfigApplyFailed& e) const {
    out["config_revision"] = e.config_revision;
    out["message"] = e.message;
  }
  void operator()(const event::ProjectActivationChanged& e) const {
    out["project_id"] = e.project_id;
    out["device_id"] = e.device_id;
    out["activation_generation"] = e.activation_generation;
    out["status"] = e.status;
  }
  void operator()(const event::ProjectActivationReplaced& e) const {
    out["project_id"] = e.project_id;
    out["previous_generation"] = e.previous_generation;
    out["activation_generation"] = e.activation_generation;
    out["replacement_device_id"] = e.replacement_device_id;
    out["message"] = e.message;
  }
  void operator()(const event::ProjectStopped& e) const {
    out["project_id"] = e.project_id;
    out["activation_generation"] = e.activation_generation;
    out["reason"] = e.reason;
    out["message"] = e.message;
  }
  void operator()(const event::SessionRevoked& e) const {
    out["reason"] = e.reason;
    out["message"] = e.message;
  }
  void operator()(const event::ConnectionReplaced& e) const {
    out["reason"] = e.reason;
    out["message"] = e.message;
  }
  void operator()(const event::DeviceRevoked& e) const {
    out["device_id"] = e.device_id;
    out["reason"] = e.reason;
    out["message"] = e.message;
  }
  void operator()(const event::DocumentSyncRequested& e) const {
    out["request_id"] = e.request_id;
    out["project_id"] = e.project_id;
    out["document_id"] = e.document_id;
    out["requested_by_device_id"] = e.requested_by_device_id;
    out["workspace_plaintext_hash"] = e.workspace_plaintext_hash;
    out["local_revision"] = e.local_revision;
    out["expires_at_ms"] = e.expires_at_ms;
  }
  void operator()(const event::DocumentEditorChanged& e) const {
    out["project_id"] = e.project_id;
    out["document_id"] = e.document_id;
    out["editor_device_id"] = text_or_null(e.editor_device_id);
    out["editor_revision"] = e.editor_revision;
    out["document_revision"] = e.document_revision;
  }
  void operator()(const event::DocumentPortalStateChanged& e) const {
    out["project_id"] = e.project_id;
    out["document_id"] = e.document_id;
    out["portal_enabled"] = e.portal_enabled;
    out["published_version_id"] = text_or_null(e.published_version_id);
    out["portal_revision"] = e.portal_revision;
    out["document_revision"] = e.document_revision;
  }
  void operator()(const event::ServerShutdown& e) const {
    out["reason"] = e.reason;
    out["retry_after_seconds"] = e.retry_after_seconds;
  }
};

}  // namespace

std::string_view ControlEvent::type() const noexcept { return kTags[value.index()]; }

boost::json::object ControlEvent::to_json() const {
  boost::json::object out;
  out["type"] = type();
  std::visit(Members{out}, value);
  return out;
}

}  // namespace vuru::core::control
