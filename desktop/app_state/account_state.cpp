/*
 * Builds the starting JSON of two account slots by converting default-constructed core records, so
 * members and their order follow the records' own conversion.
 */
#include "desktop/app_state/account_state.hpp"

#include <boost/json/array.hpp>

#include "core/document_keyring/records.hpp"
#include "core/notifications/records.hpp"

namespace vuru::desktop {

boost::json::object empty_notification_center() {
  auto value = core::json::to_value(core::notifications::NotificationCenterSnapshot{});
  // A failed conversion yields an object without members; the caller gets no error.
  return value ? value->as_object() : boost::json::object{};
}

boost::json::object initial_document_keyring_status() {
  // Every flag false, every optional member null, no pending request.
  auto value = core::json::to_value(core::document_keyring::DocumentKeyringStatus{});
  return value ? value->as_object() : boost::json::object{};
}

}  // namespace vuru::desktop
