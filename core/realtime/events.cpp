/*
 * Maps each realtime event type to the client state it makes stale, and reads the wire names of
 * types and domains from the EnumTraits tables.
 */
#include "core/realtime/events.hpp"

namespace vuru::core::realtime {

std::vector<RealtimeRefreshDomain> refresh_domains(RealtimeEventType type) {
  using T = RealtimeEventType;
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when an event type is added.
  switch (type) {
    case T::project_activation_changed: return {RealtimeRefreshDomain::project_tree};
    case T::document_key_authorization_requested:
    case T::document_key_authorization_completed:
    case T::document_key_rotation_changed: return {RealtimeRefreshDomain::document_keys};
    case T::webhook_inbox_item_received:
    case T::webhook_delivery_completed: return {RealtimeRefreshDomain::webhooks};
    case T::notification_status_changed: return {RealtimeRefreshDomain::notifications};
    case T::announcement_published:
    case T::announcement_withdrawn:
    case T::announcement_receipt_changed: return {RealtimeRefreshDomain::announcements};
  }
  // Reached only by a value outside the enumerators; the empty list names no domain.
  return {};
}

std::string_view domain_name(RealtimeRefreshDomain domain) { return json::variant_name(domain); }
std::string_view event_type_name(RealtimeEventType type) { return json::variant_name(type); }

}  // namespace vuru::core::realtime
