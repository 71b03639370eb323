#include "core/tunnel_ws/worker_event.hpp"

#include <array>

namespace vuru::core::tunnel_ws {
namespace {

constexpr std::array<std::string_view, 10> kTypes = {"connecting", "registered", "opening",      "opened",
                                                     "open_failed", "closed",     "shutdown",     "disconnected",
                                                     "reconnecting", "stopped"};

}  // namespace

std::string_view WebSocketWorkerEvent::type() const noexcept { return kTypes[v_.index()]; }

std::uint64_t WebSocketWorkerEvent::slot() const noexcept {
  return std::visit([](const auto& e) { return e.slot; }, v_);
}

boost::json::value WebSocketWorkerEvent::to_json() const {
  namespace e = worker_event;
  boost::json::object o;
  o["type"] = type();
  o["slot"] = slot();
  std::visit(
      [&o](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, e::Registered>) {
          o["worker_id"] = v.worker_id;
        } else if constexpr (std::is_same_v<T, e::Opening>) {
          o["worker_id"] = v.worker_id;
          o["websocket_id"] = v.websocket_id;
          o["request_id"] = v.request_id;
        } else if constexpr (std::is_same_v<T, e::Opened>) {
          o["worker_id"] = v.worker_id;
          o["websocket_id"] = v.websocket_id;
        } else if constexpr (std::is_same_v<T, e::OpenFailed>) {
          o["worker_id"] = v.worker_id;
          o["websocket_id"] = v.websocket_id;
          o["error_code"] = v.error_code;
        } else if constexpr (std::is_same_v<T, e::Closed>) {
          o["worker_id"] = v.worker_id;
          o["websocket_id"] = v.websocket_id;
          o["close_code"] = v.close_code;
          o["reason"] = v.reason;
          o["upstream_bytes"] = v.upstream_bytes;
          o["downstream_bytes"] = v.downstream_bytes;
        } else if constexpr (std::is_same_v<T, e::Shutdown>) {
          o["worker_id"] = v.worker_id;
          o["reason"] = v.reason;
          o["message"] = v.message;
        } else if constexpr (std::is_same_v<T, e::Disconnected>) {
          if (v.worker_id) {
            o["worker_id"] = *v.worker_id;
          } else {
            o["worker_id"] = nullptr;
          }
          o["message"] = v.message;
        } else if constexpr (std::is_same_v<T, e::Reconnecting>) {
          o["delay_seconds"] = v.delay_seconds;
        }
      },
      v_);
  return o;
}

}  // namespace vuru::core::tunnel_ws
