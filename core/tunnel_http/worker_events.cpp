/*
 * Gives a worker event its tag, slot and JSON forms; slot() visits whichever alternative the
 * variant holds, so each event struct must have a `slot` field.
 */
#include "core/tunnel_http/worker_events.hpp"

#include <boost/json/serialize.hpp>

#include "core/json/tagged_event.hpp"

namespace vuru::core::tunnel_http {

std::string_view HttpWorkerEvent::type() const noexcept { return json::event_tag(v_); }

std::uint64_t HttpWorkerEvent::slot() const noexcept {
  return std::visit([](const auto& e) { return e.slot; }, v_);
}

boost::json::object HttpWorkerEvent::to_json() const { return json::event_object(v_); }

std::string HttpWorkerEvent::to_json_text() const { return boost::json::serialize(to_json()); }

}  // namespace vuru::core::tunnel_http
