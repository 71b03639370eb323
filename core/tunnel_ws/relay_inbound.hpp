#pragma once
// What the WebSocket relay takes in, and in which order. Three sources: the work stream's reads,
// which its thread hands over as they arrive; the open tunnel's local connection, which holds the
// items it read until the relay takes them; and one inbox on the session's strand, fed by a
// forwarder of the inspector's disconnect requests, the stop notice and the handshake task of an
// opening tunnel. The relay takes one event at a time, from the three in turn so that none holds
// the others up. Internal to core/tunnel_ws (worker_session.cpp).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "core/project_tree/indexed_tree.hpp"
#include "core/sync/cancellation.hpp"
#include "core/sync/mailbox.hpp"
#include "core/sync/stop_notice.hpp"
#include "core/sync/task_end.hpp"
#include "core/tunnel_ws/inspector.hpp"
#include "core/tunnel_ws/local_connection.hpp"
#include "core/tunnel_ws/strand_queue.hpp"
#include "core/tunnel_ws/tunnel_limits.hpp"
#include "core/tunnel_ws/work_stream.hpp"

namespace vuru::core::tunnel_ws {

struct HandshakeOutcome {
  enum class Kind { cancelled, finished, panicked };
  Kind kind = Kind::cancelled;
  std::optional<Result<OpenedLocalWebSocket, LocalForwardError>> result;
  std::string failure;
};

// The events. Tunnels are numbered within a session, so an event that arrived for one already
// gone is dropped.
using sync::StopRequested;
struct LocalArrival {
  std::uint64_t tunnel = 0;
  LocalItem item;
};
struct HandshakeArrival {
  std::uint64_t tunnel = 0;
  HandshakeOutcome outcome;
};
using DisconnectArrival = WebSocketInspector::Disconnects::RecvResult;
using RelayEvent = std::variant<StopRequested, ServerRead, DisconnectArrival, LocalArrival, HandshakeArrival>;

// The open tunnel's local connection, when there is one.
struct LocalSource {
  LocalWebSocket* connection = nullptr;
  std::uint64_t tunnel = 0;
};

// Use from the session's strand. Nothing here is cancelled by the relay's events: a source that
// has nothing to say just waits.
class RelayInbound {
 public:
  // Events read ahead of the relay; every source waits while the inbox is full.
  static constexpr std::size_t kInboxCapacity = 8;

  // `executor`: the session's strand, where every source of the inbox runs.
  RelayInbound(const boost::asio::any_io_executor& executor, WorkStream& stream);

  // Starts the sources: the stream's reads, the forwarder of `disconnects`, and the stop notice,
  // which asks the relay to stop once `worker` fires.
  void start(WebSocketInspector::Disconnects::Receiver disconnects, const sync::CancellationToken& worker);
  // Ends the sources and waits for their tasks. Late events (a handshake's outcome, a local item, a
  // read) then find the inbox closed and are dropped.
  boost::asio::awaitable<void> close();

  // The oldest event: one set aside while the relay waited for a handshake, else the next one of
  // the three; none once the inbox is closed.
  boost::asio::awaitable<std::optional<RelayEvent>> next(LocalSource local);
  // Waits for the outcome of `tunnel`'s handshake, which is dropped; every other event is set
  // aside, in order. While a handshake runs no tunnel is open, so there is no local source.
  boost::asio::awaitable<void> await_handshake(std::uint64_t tunnel);

  // Runs the handshake of tunnel `tunnel`; its outcome comes as a HandshakeArrival, also when
  // `abort` cancels it.
  void spawn_handshake(sync::CancellationToken abort, ::vexlin::vuru::v1::WebSocketOpen open,
                       project_tree::SharedIndexedTree tree, WebSocketTunnelLimits limits, std::uint64_t tunnel);
  // Has `connection`'s arrivals wake the relay as a read does.
  void watch(LocalWebSocket& connection);

 private:
  using Inbox = StrandQueue<RelayEvent>;
  using DeliveredRead = std::optional<::vexlin::vuru::v1::ServerWebSocketMessage>;  // none: the inbound side ended

  boost::asio::awaitable<std::optional<RelayEvent>> take(LocalSource local);
  bool take_pending_handshake(std::uint64_t tunnel);

  boost::asio::any_io_executor executor_;
  WorkStream& stream_;
  Inbox inbox_;
  sync::Mailbox<DeliveredRead> reads_;  // what the stream's thread hands over
  unsigned turn_ = 0;                   // which of the three the next take tries first
  std::deque<RelayEvent> pending_;      // set aside while waiting for a handshake, oldest first
  boost::asio::cancellation_signal disconnects_cancel_;
  sync::TaskEnd disconnects_end_;
  sync::StopNotice stop_;
};

}  // namespace vuru::core::tunnel_ws
