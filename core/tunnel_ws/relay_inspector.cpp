/*
 * Reports a tunnel's life to the inspector on a best-effort basis: a failed inspector call becomes
 * a warning in the log and is not returned, so the relay carries on without it. A session is
 * opened, marked once the handshake is done, fed with frames and then finished by one of three
 * functions, depending on how the tunnel ended. Apart from opening, these calls need the websocket
 * id as a Uuid.
 */
#include "core/tunnel_ws/relay_inspector.hpp"

#include "agent_tunnel.pb.h"

#include <string>

#include "core/log/log.hpp"
#include "core/tunnel_ws/worker_session.hpp"

namespace vuru::core::tunnel_ws {

std::optional<Uuid> inspector_id_of(std::string_view websocket_id) {
  auto id = Uuid::parse(websocket_id);
  if (!id) return std::nullopt;
  return *id;
}

void inspector_warn(std::string_view message, const CoreError& error, std::string_view websocket_id) {
  log::warn(kLogTarget, message,
            {{"message", std::string(message)}, {"error", error.display()}, {"websocket_id", std::string(websocket_id)}});
}

void inspector_open_session(WebSocketInspector& inspector, const ::vexlin::vuru::v1::WebSocketOpen& open) {
  if (auto r = inspector.open_session(open); !r) {
    inspector_warn("无法创建WebSocket Inspector会话，真实Tunnel继续运行", r.error(), open.websocket_id());
  }
}

// The one place that logs an id that does not parse; the functions below return silently on it, so
// a bad id does not add a warning for every frame.
void inspector_mark_handshake(WebSocketInspector& inspector, std::string_view websocket_id,
                              const std::vector<RawHeader>& headers) {
  const auto id = inspector_id_of(websocket_id);
  if (!id) {
    log::warn(kLogTarget, "无法解析WebSocket Inspector连接ID",
              {{"message", "无法解析WebSocket Inspector连接ID"}, {"websocket_id", std::string(websocket_id)}});
    return;
  }
  if (auto r = inspector.mark_handshake(*id, headers); !r) {
    inspector_warn("无法更新WebSocket Inspector握手状态", r.error(), websocket_id);
  }
}

// Takes the id already parsed, so frames do not repeat the parsing; the text form serves only the
// warning.
void inspector_record_frame(WebSocketInspector& inspector, const std::optional<Uuid>& id, std::string_view websocket_id,
                            WebSocketInspectorDirection direction, std::uint32_t frame_type, std::string_view payload) {
  if (!id) return;
  if (auto r = inspector.record_frame(*id, direction, frame_type, payload); !r) {
    inspector_warn("无法记录WebSocket Inspector帧", r.error(), websocket_id);
  }
}

void inspector_finish_session(WebSocketInspector& inspector, const TunnelCloseRecord& record) {
  const auto id = inspector_id_of(record.websocket_id);
  if (!id) return;
  if (auto r = inspector.finish_session(*id, WebSocketInspectorStatus::closed, record.close_code, record.reason,
                                        std::nullopt, record.upstream_bytes, record.downstream_bytes);
      !r) {
    inspector_warn("无法完成WebSocket Inspector关闭记录", r.error(), record.websocket_id);
  }
}

// Finishes the session as failed, with an error code in place of a close code and reason. Both
// byte counts are 0, as no frame was relayed.
void inspector_record_handshake_failure(WebSocketInspector& inspector, std::string_view websocket_id,
                                        std::string_view error_code) {
  const auto id = inspector_id_of(websocket_id);
  if (!id) return;
  if (auto r = inspector.finish_session(*id, WebSocketInspectorStatus::failed, std::nullopt, std::nullopt,
                                        std::string(error_code), 0, 0);
      !r) {
    inspector_warn("无法记录WebSocket Inspector握手失败", r.error(), websocket_id);
  }
}

// A close during the handshake counts as closed, not failed: it keeps its code and reason and
// carries no error code, again with 0 bytes each way.
void inspector_record_closed_while_opening(WebSocketInspector& inspector, std::string_view websocket_id,
                                           std::uint16_t code, const std::string& reason) {
  const auto id = inspector_id_of(websocket_id);
  if (!id) return;
  if (auto r = inspector.finish_session(*id, WebSocketInspectorStatus::closed, code, reason, std::nullopt, 0, 0); !r) {
    inspector_warn("无法记录握手阶段WebSocket关闭", r.error(), websocket_id);
  }
}

}  // namespace vuru::core::tunnel_ws
