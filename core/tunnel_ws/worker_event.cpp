/*
 * Reads the tag, slot and JSON form from whichever event the variant holds; slot() compiles only
 * while every alternative has a `slot`.
 */
#include "core/tunnel_ws/worker_event.hpp"

#include "core/json/tagged_event.hpp"

namespace vuru::core::tunnel_ws {

std::string_view WebSocketWorkerEvent::type() const noexcept { return json::event_tag(v_); }

std::uint64_t WebSocketWorkerEvent::slot() const noexcept {
  return std::visit([](const auto& e) { return e.slot; }, v_);
}

boost::json::value WebSocketWorkerEvent::to_json() const { return json::event_object(v_); }

}  // namespace vuru::core::tunnel_ws
