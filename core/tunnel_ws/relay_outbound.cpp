/*
 * Builds the protobuf messages the relay sends to the service and hands them to the work stream.
 * Close notices and answers to an open go through send(), which resumes once the stream knows the
 * outcome of the write; frames take queue_frame(), which resumes once the message has its place in
 * the queue. On both paths a false from the stream becomes the same protocol error.
 */
#include "core/tunnel_ws/relay_outbound.hpp"

#include <string_view>
#include <utility>

namespace vuru::core::tunnel_ws {
namespace {

namespace pb = ::vexlin::vuru::v1;

constexpr std::string_view kQueueClosed = "WebSocket Worker发送队列已经关闭";

}  // namespace

boost::asio::awaitable<CoreResult<void>> Upstream::send(pb::ClientWebSocketMessage message) {
  const bool written = co_await stream_.write(std::move(message));
  if (!written) co_return CoreError::protocol(std::string(kQueueClosed));
  co_return CoreResult<void>{};
}

boost::asio::awaitable<CoreResult<void>> Upstream::queue_frame(const std::string& websocket_id,
                                                               std::uint32_t frame_type, std::string payload) {
  pb::ClientWebSocketMessage message;
  auto* frame = message.mutable_client_websocket_frame();
  frame->set_websocket_id(websocket_id);
  frame->set_frame_type(static_cast<pb::FrameType>(frame_type));
  frame->set_payload(std::move(payload));
  // A full outbox still parks the caller here until an earlier write completes, so the number of
  // queued messages stays bounded.
  const bool queued = co_await stream_.queue_write(std::move(message));
  if (!queued) co_return CoreError::protocol(std::string(kQueueClosed));
  co_return CoreResult<void>{};
}

boost::asio::awaitable<CoreResult<void>> Upstream::send_close(const TunnelCloseRecord& record) {
  pb::ClientWebSocketMessage message;
  auto* close = message.mutable_client_websocket_close();
  close->set_websocket_id(record.websocket_id);
  close->set_close_code(record.close_code);
  // Only the message gets the sanitized text; the record keeps its reason as given.
  close->set_close_reason(sanitize_close_reason(record.reason));
  close->set_upstream_bytes(record.upstream_bytes);
  close->set_downstream_bytes(record.downstream_bytes);
  // Shares the outbox with queue_frame(), so frames queued earlier go out before the close notice.
  co_return co_await send(std::move(message));
}

boost::asio::awaitable<CoreResult<void>> Upstream::send_open_failure(const std::string& websocket_id,
                                                                     const LocalForwardError& error) {
  pb::ClientWebSocketMessage message;
  auto* failed = message.mutable_websocket_open_failed();
  failed->set_websocket_id(websocket_id);
  failed->set_error_code(std::string(error.code));
  failed->set_error_message(error.message);
  co_return co_await send(std::move(message));
}

boost::asio::awaitable<CoreResult<void>> Upstream::send_opened(const std::string& websocket_id,
                                                               const std::vector<RawHeader>& response_headers) {
  pb::ClientWebSocketMessage message;
  auto* reply = message.mutable_websocket_opened();
  reply->set_websocket_id(websocket_id);
  // Each pair becomes its own entry, in order, so a repeated name such as Set-Cookie is not
  // merged.
  for (const auto& [name, value] : response_headers) {
    auto* header = reply->add_headers();
    header->set_name(name);
    header->set_value(value);
  }
  co_return co_await send(std::move(message));
}

}  // namespace vuru::core::tunnel_ws
