#include "desktop/app_state/account_state.hpp"

#include <boost/json/array.hpp>

namespace vuru::desktop {

boost::json::object empty_notification_center() {
  boost::json::object o;
  o["unread_count"] = 0;
  o["notifications"] = boost::json::array{};
  o["next_before_id"] = nullptr;
  o["has_more"] = false;
  o["announcements"] = boost::json::array{};
  o["synchronized_at"] = nullptr;
  return o;
}

boost::json::object initial_document_keyring_status() {
  boost::json::object o;
  o["initialized"] = false;
  o["keyring_id"] = nullptr;
  o["keyring_version"] = nullptr;
  o["algorithm"] = nullptr;
  o["current_device_key_registered"] = false;
  o["current_device_key_version"] = nullptr;
  o["current_device_authorized"] = false;
  o["authorization_request_id"] = nullptr;
  o["rotation_required"] = false;
  o["local_device_key_available"] = false;
  o["local_master_key_available"] = false;
  o["ready"] = false;
  o["pending_authorizations"] = boost::json::array{};
  o["rotation_supported"] = false;
  o["rotation_blocked_reason"] = nullptr;
  return o;
}

}  // namespace vuru::desktop
