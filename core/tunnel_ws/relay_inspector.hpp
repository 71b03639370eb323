#pragma once
// The WebSocket relay's hooks into the inspector. Each logs its own failure and never ends a
// tunnel: the inspector watches the real tunnel, it does not stand in its way. Internal to
// core/tunnel_ws (worker_session.cpp).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/tunnel_ws/inspector.hpp"
#include "core/tunnel_ws/relay_outbound.hpp"

namespace vuru::core::tunnel_ws {

// The inspector id of a tunnel: its websocket_id as a UUID, none when the text is not one (the
// inspector then keeps no record of it).
std::optional<Uuid> inspector_id_of(std::string_view websocket_id);

void inspector_warn(std::string_view message, const CoreError& error, std::string_view websocket_id);

// A record in the opening state, for the open the service dispatched.
void inspector_open_session(WebSocketInspector& inspector, const ::vexlin::vuru::v1::WebSocketOpen& open);
// The local handshake's response headers.
void inspector_mark_handshake(WebSocketInspector& inspector, std::string_view websocket_id,
                              const std::vector<RawHeader>& headers);
// One frame of the open tunnel `id` (none: not recorded).
void inspector_record_frame(WebSocketInspector& inspector, const std::optional<Uuid>& id, std::string_view websocket_id,
                            WebSocketInspectorDirection direction, std::uint32_t frame_type, std::string_view payload);
// The closed tunnel, as its close notice went upstream.
void inspector_finish_session(WebSocketInspector& inspector, const TunnelCloseRecord& record);
// A handshake that failed with `error_code`.
void inspector_record_handshake_failure(WebSocketInspector& inspector, std::string_view websocket_id,
                                        std::string_view error_code);
// A tunnel the service closed during its handshake.
void inspector_record_closed_while_opening(WebSocketInspector& inspector, std::string_view websocket_id,
                                           std::uint16_t code, const std::string& reason);

}  // namespace vuru::core::tunnel_ws
