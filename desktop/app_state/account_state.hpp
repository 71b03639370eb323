#pragma once
// The per-account state slots of AppState that the front end sees, with the values they hold
// before anything was fetched and after the account reset. The document keyring status is kept
// as its JSON form, replaced whole.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

#include "core/usage/records.hpp"

namespace vuru::desktop {

// The account usage summary and platform overview of the last online-context refresh; each is
// none when its request failed (the overview also when the account may not read it).
struct AccountOverview {
  std::optional<core::usage::AccountUsageSummaryResponse> usage;
  std::optional<core::usage::PlatformOverviewResponse> platform_overview;
  std::optional<std::string> synchronized_at;  // RFC 3339; none before the first refresh
};

// The JSON form of the empty notification centre: unread_count 0, notifications [],
// next_before_id null, has_more false, announcements [], synchronized_at null, in this order.
boost::json::object empty_notification_center();

// The keyring status of an account whose keyring this device knows nothing about: the sixteen
// members of the keyring status in their order, every flag false, every optional member null,
// no pending authorisation.
boost::json::object initial_document_keyring_status();

}  // namespace vuru::desktop
