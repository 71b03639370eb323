#pragma once
// Business events of the realtime stream: the event record, the catalogue of event types with the
// refresh domain each makes stale, and one page of the event log (GET api/v1/realtime/events).
//
// Records are read strictly (unknown members skipped, a repeated or missing required member
// refused, the array form in member order accepted). `payload`, `occurred_at` and `expires_at`
// are carried unchanged and never interpreted.

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::realtime {

// The realtime protocol version of this client: ticket request, client frames, cursor contexts.
inline constexpr std::uint32_t kProtocolVersion = 1;

enum class RealtimeEventType {
  project_activation_changed,
  document_key_authorization_requested,
  document_key_authorization_completed,
  document_key_rotation_changed,
  webhook_inbox_item_received,
  webhook_delivery_completed,
  notification_status_changed,
  announcement_published,
  announcement_withdrawn,
  announcement_receipt_changed,
};

// The areas of client state an event can make stale, in their fixed order.
enum class RealtimeRefreshDomain { project_tree, document_keys, webhooks, notifications, announcements };

inline constexpr std::array<RealtimeRefreshDomain, 5> kAllRefreshDomains = {
    RealtimeRefreshDomain::project_tree, RealtimeRefreshDomain::document_keys, RealtimeRefreshDomain::webhooks,
    RealtimeRefreshDomain::notifications, RealtimeRefreshDomain::announcements};

// The one domain of the type's catalogue row, as a list.
std::vector<RealtimeRefreshDomain> refresh_domains(RealtimeEventType type);
std::string_view domain_name(RealtimeRefreshDomain domain);
std::string_view event_type_name(RealtimeEventType type);

struct RealtimeBusinessEvent {
  std::uint64_t event_id = 0;
  Uuid message_id;
  RealtimeEventType event_type = RealtimeEventType::project_activation_changed;
  std::optional<std::string> aggregate_type;
  std::optional<Uuid> aggregate_id;
  boost::json::value payload;  // the member must be present; null is a value
  std::string occurred_at;
  std::string expires_at;

  static constexpr std::string_view json_name = "RealtimeBusinessEvent";
  static constexpr auto json_fields = json::fields(
      json::field("event_id", &RealtimeBusinessEvent::event_id),
      json::field("message_id", &RealtimeBusinessEvent::message_id),
      json::field("event_type", &RealtimeBusinessEvent::event_type),
      json::field("aggregate_type", &RealtimeBusinessEvent::aggregate_type),
      json::field("aggregate_id", &RealtimeBusinessEvent::aggregate_id),
      json::field("payload", &RealtimeBusinessEvent::payload),
      json::field("occurred_at", &RealtimeBusinessEvent::occurred_at),
      json::field("expires_at", &RealtimeBusinessEvent::expires_at));
};

struct RealtimeEventPageResponse {
  std::vector<RealtimeBusinessEvent> events;
  bool has_more = false;
  std::uint64_t next_after_event_id = 0;

  static constexpr std::string_view json_name = "RealtimeEventPageResponse";
  static constexpr auto json_fields = json::fields(
      json::field("events", &RealtimeEventPageResponse::events),
      json::field("has_more", &RealtimeEventPageResponse::has_more),
      json::field("next_after_event_id", &RealtimeEventPageResponse::next_after_event_id));
};

}  // namespace vuru::core::realtime

namespace vuru::core::json {

template <>
struct EnumTraits<realtime::RealtimeEventType> {
  using T = realtime::RealtimeEventType;
  static constexpr std::array variants = {
      std::pair{T::project_activation_changed, std::string_view{"project.activation.changed"}},
      std::pair{T::document_key_authorization_requested, std::string_view{"document.key.authorization_requested"}},
      std::pair{T::document_key_authorization_completed, std::string_view{"document.key.authorization_completed"}},
      std::pair{T::document_key_rotation_changed, std::string_view{"document.key.rotation.changed"}},
      std::pair{T::webhook_inbox_item_received, std::string_view{"webhook.inbox.item_received"}},
      std::pair{T::webhook_delivery_completed, std::string_view{"webhook.delivery.completed"}},
      std::pair{T::notification_status_changed, std::string_view{"notification.status_changed"}},
      std::pair{T::announcement_published, std::string_view{"announcement.published"}},
      std::pair{T::announcement_withdrawn, std::string_view{"announcement.withdrawn"}},
      std::pair{T::announcement_receipt_changed, std::string_view{"announcement.receipt_changed"}},
  };
};

template <>
struct EnumTraits<realtime::RealtimeRefreshDomain> {
  using T = realtime::RealtimeRefreshDomain;
  static constexpr std::array variants = {
      std::pair{T::project_tree, std::string_view{"project_tree"}},
      std::pair{T::document_keys, std::string_view{"document_keys"}},
      std::pair{T::webhooks, std::string_view{"webhooks"}},
      std::pair{T::notifications, std::string_view{"notifications"}},
      std::pair{T::announcements, std::string_view{"announcements"}},
  };
};

}  // namespace vuru::core::json
