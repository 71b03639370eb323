#include "desktop/app_state/account_state.hpp"

#include <boost/json/array.hpp>

#include "core/document_keyring/records.hpp"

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
  // Every flag false, every optional member null, no pending request.
  auto value = core::json::to_value(core::document_keyring::DocumentKeyringStatus{});
  return value ? value->as_object() : boost::json::object{};
}

}  // namespace vuru::desktop
