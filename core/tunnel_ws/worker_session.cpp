// The WebSocket worker's session: registration, then the relay loop with its three states (idle,
// opening, open). The loop takes one event at a time (relay_inbound.hpp) and handles it
// completely, every send included (relay_outbound.hpp), before it takes the next; the inspector
// watches beside it (relay_inspector.hpp). Nothing on that path is cancelled.

#include "core/tunnel_ws/worker_session.hpp"

#include "agent_tunnel.grpc.pb.h"

#include <grpcpp/channel.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "core/common/saturating.hpp"
#include "core/control/first_read.hpp"
#include "core/control/serve_then.hpp"
#include "core/log/log.hpp"
#include "core/tunnel_common/attempt_end.hpp"
#include "core/tunnel_ws/close_rules.hpp"
#include "core/tunnel_ws/local_connection.hpp"
#include "core/tunnel_ws/relay_inbound.hpp"
#include "core/tunnel_ws/relay_inspector.hpp"
#include "core/tunnel_ws/relay_outbound.hpp"
#include "core/tunnel_ws/text_util.hpp"

namespace vuru::core::tunnel_ws {
namespace {

namespace pb = ::vexlin::vuru::v1;
using Stream = WorkStream;
using tunnel_common::AttemptEnd;
using tunnel_common::StepResult;

// Used twice: as the close reason both sides of an open tunnel get, and as the text of the
// control_terminated error.
constexpr std::string_view kShutdownByServer = "WebSocket Worker已被服务端关闭";
constexpr std::string_view kEmptyMessage = "服务端发送了空WebSocketWorkStream消息";
// Tunnels are numbered within a session, so an event that arrived for one already gone is dropped.
struct OpeningTunnel {
  // Real serials start at 1, because accept_open increments the counter before using it. An
  // arrival marked 1 that is taken while tunnel 2 is active does not match and is dropped by
  // handle().
  std::uint64_t serial = 0;
  std::string websocket_id;
  // The handshake is spawned with this token, so cancelling it here reaches the running attempt.
  sync::CancellationToken abort;
};

// The relay's hold on an open local connection. Letting go drops the connection, and with it the
// items it read that the relay has not taken.
class LocalHold {
 public:
  explicit LocalHold(std::shared_ptr<LocalWebSocket> connection) : connection_{std::move(connection)} {}
  // Moving leaves the source's pointer null, so its destructor has nothing to drop and the
  // connection lives on in the new holder.
  LocalHold(LocalHold&&) noexcept = default;
  // The connection held so far must be dropped before it is replaced. A defaulted assignment would
  // merely let go of the pointer and skip drop().
  LocalHold& operator=(LocalHold&& other) noexcept {
    if (this != &other) {
      release();
      connection_ = std::move(other.connection_);
    }
    return *this;
  }
  LocalHold(const LocalHold&) = delete;
  LocalHold& operator=(const LocalHold&) = delete;
  ~LocalHold() { release(); }

  LocalWebSocket* operator->() const noexcept { return connection_.get(); }
  LocalWebSocket* get() const noexcept { return connection_.get(); }

 private:
  void release() noexcept {
    // The pointer is shared, so resetting it ends nothing while another owner remains; drop() ends
    // this side's use explicitly.
    if (connection_) connection_->drop();
    connection_.reset();
  }

  std::shared_ptr<LocalWebSocket> connection_;
};

struct OpenTunnel {
  std::uint64_t serial = 0;
  std::string websocket_id;
  std::optional<Uuid> inspector_id;  // websocket_id parsed once for the inspector's frame records
  LocalHold local;
  WebSocketTunnelLimits limits;
  // Both counters take the payload of text and binary messages and leave out pings and pongs.
  // Upstream grows once the local send has succeeded, downstream before the frame is queued for
  // the server. They saturate instead of wrapping.
  std::uint64_t upstream_bytes = 0;
  std::uint64_t downstream_bytes = 0;
};

using ActiveTunnel = std::variant<std::monostate, OpeningTunnel, OpenTunnel>;

// The ids of the last tunnels the worker ended. The service may have sent a frame or a Close for
// one before it learnt of the end (a pong under way as the target closed): such a message is
// dropped, never taken for a fault of the stream.
class EndedTunnels {
 public:
  // A ring of four places: after a, b, c and d, adding e overwrites a, and a message for a is no
  // longer recognised as late.
  void add(std::string websocket_id) { ids_[next_++ % ids_.size()] = std::move(websocket_id); }
  bool contains(std::string_view websocket_id) const {
    // Unused places hold empty strings, so without the first test a message with an empty id would
    // pass for a late one.
    return !websocket_id.empty() && std::find(ids_.begin(), ids_.end(), websocket_id) != ids_.end();
  }

 private:
  std::array<std::string, 4> ids_;
  std::size_t next_ = 0;
};

// The running session: its inputs, stream and registered limits.
class Relay {
 public:
  // `executor`: the session's strand, where every source of the inbox runs.
  Relay(const asio::any_io_executor& executor, const SessionInputs& in, Stream& stream, WebSocketTunnelLimits limits,
        WebSocketInspector::Disconnects::Receiver disconnects)
      : in_{in}, upstream_{stream}, limits_{limits}, disconnects_{std::move(disconnects)}, inbound_{executor, stream} {}

  // The loop with its long-lived sources; they have all ended when this returns or throws. The
  // one cancellation left here ends the session, never a single event.
  asio::awaitable<CoreResult<AttemptEnd>> run() {
    // The receiver is moved away here, so run() can be called once per Relay.
    inbound_.start(std::move(disconnects_), in_.stop);
    co_return co_await control::serve_then([this] { return serve(); }, [this] { return inbound_.close(); });
  }

 private:
  // --- the loop ---

  asio::awaitable<CoreResult<AttemptEnd>> serve() {
    for (;;) {
      // The stop goes before everything else that may be ready with it.
      if (in_.stop.is_cancelled()) co_return co_await stop_turn();
      // The local source is worked out afresh on each turn, because the event handled before may
      // have opened or closed the tunnel.
      std::optional<RelayEvent> event = co_await inbound_.next(local_source());
      if (!event) co_return CoreError::protocol("WebSocket Worker事件队列已经关闭");
      StepResult step = co_await handle(std::move(*event));
      // A default StepResult keeps the loop going. One that ends the attempt carries either an
      // AttemptEnd or an error, which run_worker turns into a stop or a retry.
      if (step.ends_attempt()) co_return std::move(step).attempt_end();
    }
  }

  // The open tunnel's local connection, if any.
  LocalSource local_source() const {
    const auto* open = std::get_if<OpenTunnel>(&active_);
    if (open == nullptr) return LocalSource{};
    // The serial goes along with the pointer, so that an item can be matched later with the tunnel
    // it was read from.
    return LocalSource{open->local.get(), open->serial};
  }

  asio::awaitable<StepResult> handle(RelayEvent event) {
    if (std::holds_alternative<StopRequested>(event)) co_return co_await stop_turn();
    // A server message is read according to the current state: the same payload can be normal in
    // one state and a protocol error in another.
    if (auto* read = std::get_if<ServerRead>(&event)) {
      if (std::holds_alternative<std::monostate>(active_)) co_return co_await idle_message(std::move(*read));
      if (std::holds_alternative<OpeningTunnel>(active_)) co_return co_await opening_message(std::move(*read));
      co_return co_await open_server_message(std::move(*read));
    }
    if (auto* received = std::get_if<DisconnectArrival>(&event)) {
      // A disconnect request has no effect unless a tunnel is open; one that arrives during a
      // handshake is dropped.
      if (!std::holds_alternative<OpenTunnel>(active_)) co_return StepResult{};
      co_return co_await open_disconnect(std::move(*received));
    }
    if (auto* local = std::get_if<LocalArrival>(&event)) {
      const auto* open = std::get_if<OpenTunnel>(&active_);
      if (open == nullptr || open->serial != local->tunnel) co_return StepResult{};
      co_return co_await open_local_item(std::move(local->item));
    }
    // The last kind of event left. Its serial is checked like that of a local item, since the
    // tunnel may have been abandoned while its handshake was still running.
    auto& handshake = std::get<HandshakeArrival>(event);
    const auto* opening = std::get_if<OpeningTunnel>(&active_);
    if (opening == nullptr || opening->serial != handshake.tunnel) co_return StepResult{};
    co_return co_await handshake_ended(std::move(handshake.outcome));
  }

  // The session is stopping: the active tunnel is closed or aborted first.
  asio::awaitable<AttemptEnd> stop_turn() {
    if (auto* open = std::get_if<OpenTunnel>(&active_)) {
      // The local side is closed with 1012 and the record is completed, but no close notice goes
      // upstream on this path.
      TunnelCloseRecord record = co_await close_local_socket(*open, "Agent控制连接已关闭", 1012);
      finish_tunnel(record);
    } else {
      co_await clear_active_tunnel();
    }
    co_return AttemptEnd::stop;
  }

  void publish(WebSocketWorkerEvent event) const { in_.events.send(std::move(event)); }

  // Whether a message for a tunnel other than the active one is late (its tunnel has ended here):
  // dropped with a debug line. Asked only off the frame path, once the id did not match.
  bool is_late(std::string_view websocket_id, std::string_view what) const {
    // An id that is not remembered is left to the caller, which answers with a protocol error and
    // so ends the session.
    if (!ended_.contains(websocket_id)) return false;
    log::debug(kLogTarget, "丢弃已结束WebSocket Tunnel的迟到消息",
               {{"websocket_id", std::string(websocket_id)}, {"message", std::string(what)}, {"worker_id", in_.worker_id}});
    return true;
  }

  // Refuses an open: the failure upstream, then `open_failed`.
  asio::awaitable<CoreResult<void>> refuse_open(const std::string& websocket_id, const LocalForwardError& error) {
    // If the refusal cannot be sent, the error goes back without an event, and the callers end the
    // session with it. A refusal that went out leaves active_ as it was, so a tunnel in its
    // handshake goes on.
    auto sent = co_await upstream_.send_open_failure(websocket_id, error);
    if (!sent) co_return sent;
    publish(worker_event::OpenFailed{in_.slot, in_.worker_id, websocket_id, std::string(error.code)});
    co_return CoreResult<void>{};
  }

  // Sends the Close to the local service and returns the record of the end. It leaves active_
  // alone: the caller still has to finish the tunnel.
  static asio::awaitable<TunnelCloseRecord> close_local_socket(OpenTunnel& tunnel, std::string_view reason,
                                                              std::uint64_t requested_code) {
    // The reason and the code are cleaned once, here, and whatever is sent or recorded later is
    // taken from this record, so the two sides and the inspector agree.
    TunnelCloseRecord record{tunnel.websocket_id, sanitize_close_reason(reason), tunnel.upstream_bytes,
                             tunnel.downstream_bytes, sendable_close_code(requested_code)};
    auto sent = co_await tunnel.local->send_close(record.close_code, record.reason);
    // The local connection may already be gone, so a failed send is logged and the end is recorded
    // all the same.
    if (!sent) log::debug(kLogTarget, "关闭本地WebSocket连接时发送Close Frame失败", {{"error", sent.error()}});
    co_return record;
  }

  asio::awaitable<CoreResult<TunnelCloseRecord>> close_both_sides(OpenTunnel& tunnel, std::string_view reason,
                                                                 std::uint64_t requested_code) {
    // Local side first, then the server, both with the same record. If the server cannot be
    // reached, the error is returned and close_tunnel does not finish the tunnel: no Closed event
    // is published.
    TunnelCloseRecord record = co_await close_local_socket(tunnel, reason, requested_code);
    auto sent = co_await upstream_.send_close(record);
    if (!sent) co_return std::move(sent).error();
    co_return record;
  }

  // The inspector completes the record, `closed` is published and the worker is idle again.
  void finish_tunnel(const TunnelCloseRecord& record) {
    // Remembered first, so that a frame or Close still on its way for this tunnel is taken for a
    // late message.
    ended_.add(record.websocket_id);
    inspector_finish_session(*in_.inspector, record);
    publish(worker_event::Closed{in_.slot, in_.worker_id, record.websocket_id, record.close_code, record.reason,
                                 record.upstream_bytes, record.downstream_bytes});
    // Destroys the OpenTunnel, and its LocalHold drops the connection. A reference into active_
    // held by a caller dangles from here on.
    active_ = std::monostate{};
  }

  // Closes the open tunnel towards both sides and finishes it; the session goes on.
  asio::awaitable<StepResult> close_tunnel(std::string_view reason, std::uint64_t code) {
    // Requires an open tunnel, as std::get throws otherwise. On success the step is empty, so the
    // session stays registered and idle: an oversized frame costs the tunnel, not the worker.
    auto record = co_await close_both_sides(std::get<OpenTunnel>(active_), reason, code);
    if (!record) co_return std::move(record).error();
    finish_tunnel(*record);
    co_return StepResult{};
  }

  // Removes the active tunnel: an opening one is aborted (and waited for), an open one is closed
  // with 1012.
  asio::awaitable<void> clear_active_tunnel() {
    if (auto* opening = std::get_if<OpeningTunnel>(&active_)) {
      // Nothing is recorded or published here. A caller that gives up an opening tunnel for a
      // Close or a Shutdown tells the inspector beforehand.
      ended_.add(opening->websocket_id);
      opening->abort.cancel();
      // Waiting for the handshake to end keeps it from running on beside the next tunnel or past
      // the session.
      co_await inbound_.await_handshake(opening->serial);
    } else if (auto* open = std::get_if<OpenTunnel>(&active_)) {
      ended_.add(open->websocket_id);
      (void)co_await open->local->send_close(1012, "WebSocket Tunnel已关闭");
    }
    active_ = std::monostate{};
  }

  static StepResult stream_end(const control::StreamClosed& closed) {
    // A clean end becomes `closed`, after which run_worker publishes Disconnected and reconnects.
    // For a failed stream the status becomes an error, and is_terminal_error decides whether a
    // retry follows.
    if (closed.is_clean()) return AttemptEnd::closed;
    return CoreError(closed.status);
  }

  StepResult shutdown(const pb::WebSocketWorkerShutdown& message, bool stop_flag) {
    publish(worker_event::Shutdown{in_.slot, in_.worker_id, message.reason(), message.message()});
    // With the flag set, as for an open tunnel, the attempt ends as a plain stop. Idle and opening
    // workers get the control_terminated error instead, so run_worker also publishes Disconnected
    // before it judges the error.
    if (stop_flag) return AttemptEnd::stop;
    return CoreError::control_terminated(std::string(kShutdownByServer));
  }

  // --- idle ---

  asio::awaitable<StepResult> idle_message(ServerRead read) {
    if (!read) co_return stream_end(read.error());
    pb::ServerWebSocketMessage& message = *read;
    switch (message.payload_case()) {
      case pb::ServerWebSocketMessage::PAYLOAD_NOT_SET:
        co_return CoreError::protocol(std::string(kEmptyMessage));
      case pb::ServerWebSocketMessage::kWebsocketWorkerRegistered:
        co_return CoreError::protocol("服务端重复发送了WebSocketWorkerRegistered");
      case pb::ServerWebSocketMessage::kServerWebsocketFrame:
        // A frame or Close can cross with the end of its tunnel on the way, so an idle worker
        // drops those for remembered ids. For other ids the stream is out of step and the session
        // ends.
        if (is_late(message.server_websocket_frame().websocket_id(), "frame")) co_return StepResult{};
        co_return CoreError::protocol("服务端向空闲WebSocket Worker发送了Tunnel消息");
      case pb::ServerWebSocketMessage::kServerWebsocketClose:
        if (is_late(message.server_websocket_close().websocket_id(), "close")) co_return StepResult{};
        co_return CoreError::protocol("服务端向空闲WebSocket Worker发送了Tunnel消息");
      case pb::ServerWebSocketMessage::kWebsocketWorkerShutdown:
        co_return shutdown(message.websocket_worker_shutdown(), false);
      case pb::ServerWebSocketMessage::kWebsocketOpen:
        co_return co_await accept_open(std::move(*message.mutable_websocket_open()));
    }
    // Reached when payload_case() matches none of the cases above.
    co_return CoreError::protocol(std::string(kEmptyMessage));
  }

  asio::awaitable<StepResult> accept_open(pb::WebSocketOpen open) {
    if (!std::holds_alternative<std::monostate>(active_)) {
      co_return CoreError::protocol("服务端向繁忙WebSocket Worker派发了新的Tunnel");
    }
    // Copied because `open` is moved into the handshake below, while the id is still needed.
    const std::string websocket_id = open.websocket_id();
    inspector_open_session(*in_.inspector, open);
    publish(worker_event::Opening{in_.slot, in_.worker_id, websocket_id, open.request_id()});

    // Three outcomes: an error means the tree could not be read, an empty value means the
    // configuration revision has changed, and a tree lets the handshake start. The first two
    // refuse this open and leave the worker idle.
    auto cached = project_tree::cached_tree(*in_.project_tree);
    std::optional<LocalForwardError> refusal;
    if (!cached) {
      log::warn(kLogTarget, "读取WebSocket项目树失败", {{"error", cached.error().display()}, {"websocket_id", websocket_id}});
      refusal = request_failure("无法读取当前项目配置");
    } else if (!*cached) {
      refusal = LocalForwardError{"客户端配置版本已变化", kConfigRevisionMismatch, "config"};
    }
    if (refusal) {
      auto refused = co_await refuse_open(websocket_id, *refusal);
      if (!refused) co_return std::move(refused).error();
      // The record opened above would otherwise stay "opening" for ever.
      inspector_record_handshake_failure(*in_.inspector, websocket_id, refusal->code);
      co_return StepResult{};
    }

    OpeningTunnel tunnel;
    tunnel.serial = ++tunnel_count_;
    tunnel.websocket_id = websocket_id;
    // The handshake runs beside the loop, which goes on reading and can act on a Close or Shutdown
    // meanwhile. Its result comes back through the inbox, taken after this handler returns, so
    // active_ is set by then.
    inbound_.spawn_handshake(tunnel.abort, std::move(open), std::move(**cached), limits_, tunnel.serial);
    active_ = std::move(tunnel);
    co_return StepResult{};
  }

  // --- opening ---

  asio::awaitable<StepResult> opening_message(ServerRead read) {
    OpeningTunnel& tunnel = std::get<OpeningTunnel>(active_);
    if (!read) {
      // After a clean end the handshake is aborted and awaited; after a failure it is only told to
      // stop. The attempt ends either way.
      if (read.error().is_clean()) {
        co_await clear_active_tunnel();
      } else {
        // The handshake is left to end on its own; its result is dropped.
        tunnel.abort.cancel();
        active_ = std::monostate{};
      }
      co_return stream_end(read.error());
    }
    pb::ServerWebSocketMessage& message = *read;
    switch (message.payload_case()) {
      case pb::ServerWebSocketMessage::PAYLOAD_NOT_SET:
        co_return CoreError::protocol(std::string(kEmptyMessage));
      case pb::ServerWebSocketMessage::kServerWebsocketFrame:
        if (is_late(message.server_websocket_frame().websocket_id(), "frame")) co_return StepResult{};
        co_return CoreError::protocol("服务端在本地WebSocket握手完成前发送了非法Tunnel消息");
      case pb::ServerWebSocketMessage::kWebsocketWorkerRegistered:
        co_return CoreError::protocol("服务端在本地WebSocket握手完成前发送了非法Tunnel消息");
      case pb::ServerWebSocketMessage::kWebsocketOpen: {
        // A second open is refused under its own id and the handshake under way continues. Once a
        // tunnel is open, the same message is a protocol error.
        auto refused = co_await refuse_open(message.websocket_open().websocket_id(),
                                            request_failure("当前WebSocket Worker正在处理另一个连接"));
        if (!refused) co_return std::move(refused).error();
        co_return StepResult{};
      }
      case pb::ServerWebSocketMessage::kServerWebsocketClose: {
        const pb::ServerWebSocketClose& close = message.server_websocket_close();
        if (close.websocket_id() != tunnel.websocket_id) {
          if (is_late(close.websocket_id(), "close")) co_return StepResult{};
          co_return CoreError::protocol("服务端关闭了不属于当前Worker的WebSocket Tunnel");
        }
        const std::uint16_t code = sendable_close_code(close.close_code());
        std::string reason = sanitize_close_reason(close.close_reason());
        // The inspector is told before the tunnel is cleared. No Close goes back upstream and no
        // Closed event is published, since the tunnel was never reported as opened.
        inspector_record_closed_while_opening(*in_.inspector, close.websocket_id(), code, reason);
        co_await clear_active_tunnel();
        co_return StepResult{};
      }
      case pb::ServerWebSocketMessage::kWebsocketWorkerShutdown:
        // Must come before the clearing, which resets active_ and with it the id that `tunnel`
        // refers to.
        inspector_record_handshake_failure(*in_.inspector, tunnel.websocket_id, "WEBSOCKET_WORKER_SHUTDOWN");
        co_await clear_active_tunnel();
        co_return shutdown(message.websocket_worker_shutdown(), false);
    }
    co_return CoreError::protocol(std::string(kEmptyMessage));
  }

  asio::awaitable<StepResult> handshake_ended(HandshakeOutcome outcome) {
    // handle() has checked that this very tunnel is still opening. Id and serial are copied out
    // before the reset destroys them; the reset comes early so that the returns below leave the
    // worker idle.
    const std::string websocket_id = std::get<OpeningTunnel>(active_).websocket_id;
    const std::uint64_t serial = std::get<OpeningTunnel>(active_).serial;
    active_ = std::monostate{};
    if (outcome.kind == HandshakeOutcome::Kind::cancelled) co_return StepResult{};
    // An exception in the handshake task ends the session, whereas a handshake that merely failed
    // is reported upstream and the worker stays registered.
    if (outcome.kind == HandshakeOutcome::Kind::panicked) {
      co_return CoreError::protocol("本地WebSocket握手任务异常终止：" + outcome.failure);
    }
    // For the remaining kind `result` is set: it holds an opened connection or the reason there is
    // none.
    auto& result = *outcome.result;
    if (!result) {
      // The server may send a Close for this tunnel before it learns of the failure; remembering
      // the id lets that pass as late.
      ended_.add(websocket_id);
      const LocalForwardError& error = result.error();
      auto sent = co_await upstream_.send_open_failure(websocket_id, error);
      if (!sent) co_return std::move(sent).error();
      inspector_record_handshake_failure(*in_.inspector, websocket_id, error.code);
      publish(worker_event::OpenFailed{in_.slot, in_.worker_id, websocket_id, std::string(error.code)});
      co_return StepResult{};
    }
    OpenedLocalWebSocket& opened = *result;
    inspector_mark_handshake(*in_.inspector, websocket_id, opened.response_headers);
    // The server hears of the opening before it can get a frame: local items are not taken until
    // active_ holds the open tunnel, which happens at the end.
    auto sent = co_await upstream_.send_opened(websocket_id, opened.response_headers);
    if (!sent) co_return std::move(sent).error();
    publish(worker_event::Opened{in_.slot, in_.worker_id, websocket_id});
    std::shared_ptr<LocalWebSocket> local = std::move(opened.connection);
    local->set_close_answer_wait(in_.close_answer_wait);
    // The loop takes the connection's items itself (take_event); an arrival wakes it as a read does.
    inbound_.watch(*local);
    // The connection is moved into its hold last, after the lines above have used it, because the
    // move leaves `local` empty.
    active_ = OpenTunnel{serial, websocket_id, inspector_id_of(websocket_id), LocalHold{std::move(local)}, limits_, 0, 0};
    co_return StepResult{};
  }

  // --- open ---

  asio::awaitable<StepResult> open_server_message(ServerRead read) {
    OpenTunnel& tunnel = std::get<OpenTunnel>(active_);
    if (!read) {
      if (!read.error().is_clean()) {
        // A failed stream discards the tunnel: no Close frame, no notice, no record.
        active_ = std::monostate{};
        co_return stream_end(read.error());
      }
      // The server ended the stream in good order without closing the tunnel. The local service
      // gets 1011, the record is completed, and nothing is sent upstream because the stream is
      // over.
      TunnelCloseRecord record = co_await close_local_socket(tunnel, "WebSocket Worker连接已关闭", 1011);
      finish_tunnel(record);
      co_return AttemptEnd::closed;
    }
    pb::ServerWebSocketMessage& message = *read;
    switch (message.payload_case()) {
      case pb::ServerWebSocketMessage::PAYLOAD_NOT_SET:
        co_return CoreError::protocol(std::string(kEmptyMessage));
      case pb::ServerWebSocketMessage::kWebsocketWorkerRegistered:
      case pb::ServerWebSocketMessage::kWebsocketOpen:
        co_return CoreError::protocol("服务端向已打开WebSocket Tunnel发送了非法消息");
      case pb::ServerWebSocketMessage::kServerWebsocketFrame:
        co_return co_await server_frame(std::move(*message.mutable_server_websocket_frame()));
      case pb::ServerWebSocketMessage::kServerWebsocketClose: {
        const pb::ServerWebSocketClose& close = message.server_websocket_close();
        if (close.websocket_id() != tunnel.websocket_id) {
          if (is_late(close.websocket_id(), "close")) co_return StepResult{};
          co_return CoreError::protocol("服务端关闭了不属于当前Worker的WebSocket Tunnel");
        }
        // The server's Close is passed to the local service and also answered upstream with a
        // close notice.
        co_return co_await close_tunnel(close.close_reason(), close.close_code());
      }
      case pb::ServerWebSocketMessage::kWebsocketWorkerShutdown: {
        // The tunnel is closed towards both sides before the shutdown is reported. If the notice
        // cannot be sent, that error ends the attempt and no Shutdown event is published.
        auto closed = co_await close_tunnel(kShutdownByServer, 1012);
        if (closed.ends_attempt()) co_return closed;
        co_return shutdown(message.websocket_worker_shutdown(), true);
      }
    }
    co_return CoreError::protocol(std::string(kEmptyMessage));
  }

  asio::awaitable<StepResult> server_frame(pb::ServerWebSocketFrame frame) {
    OpenTunnel& tunnel = std::get<OpenTunnel>(active_);
    if (frame.websocket_id() != tunnel.websocket_id) {
      if (is_late(frame.websocket_id(), "frame")) co_return StepResult{};
      co_return CoreError::protocol("服务端向Worker发送了不属于当前Tunnel的WebSocket帧");
    }
    const auto frame_type = static_cast<std::uint32_t>(frame.frame_type());
    // Numbers from 5 up end the session before the payload is looked at. A lower one that is not
    // text, binary, ping or pong gets as far as the default case below and ends it too.
    if (frame_type >= 5) co_return CoreError::protocol("服务端发送了未知WebSocket帧类型");
    // A payload of exactly max_frame_size passes; one byte more closes this tunnel with 1009 and
    // leaves the session running.
    if (frame.payload().size() > tunnel.limits.max_frame_size) {
      co_return co_await close_tunnel("WebSocket消息超过允许大小", 1009);
    }
    // The target's pings are already answered by the automatic pong on the local connection, so a
    // pong from the public side is dropped, neither recorded nor passed on.
    if (frame_type == pb::FRAME_TYPE_PONG) co_return StepResult{};
    // Recorded while the payload is still whole, as the send below moves it away. A text frame
    // that then fails the UTF-8 check has therefore been recorded.
    inspector_record_frame(*in_.inspector, tunnel.inspector_id, tunnel.websocket_id,
                           WebSocketInspectorDirection::public_to_local, frame_type, frame.payload());
    LocalMessageKind kind = LocalMessageKind::binary;
    switch (frame_type) {
      case pb::FRAME_TYPE_TEXT:
        // Invalid text is treated as a fault of the stream: it ends the session, not just the
        // tunnel.
        if (!is_valid_utf8(frame.payload())) {
          co_return CoreError::protocol("服务端发送了无效UTF-8 WebSocket文本帧");
        }
        kind = LocalMessageKind::text;
        break;
      case pb::FRAME_TYPE_BINARY: kind = LocalMessageKind::binary; break;
      case pb::FRAME_TYPE_PING: kind = LocalMessageKind::ping; break;
      default: co_return CoreError::protocol("服务端发送了未指定或未知WebSocket帧类型");
    }
    // Read before the payload is moved into the send, after which its size could not be relied on.
    const std::uint64_t length = frame.payload().size();
    auto sent = co_await tunnel.local->send(kind, std::move(*frame.mutable_payload()));
    if (!sent) {
      log::warn(kLogTarget, "发送WebSocket帧到本地服务失败", {{"error", sent.error()}, {"websocket_id", tunnel.websocket_id}});
      // The fault lies with the local service, so both sides get 1011 and the worker is free for
      // the next tunnel.
      co_return co_await close_tunnel("本地WebSocket连接已断开", 1011);
    }
    if (kind != LocalMessageKind::ping) tunnel.upstream_bytes = saturating_add(tunnel.upstream_bytes, length);
    co_return StepResult{};
  }

  asio::awaitable<StepResult> open_disconnect(WebSocketInspector::Disconnects::RecvResult received) {
    OpenTunnel& tunnel = std::get<OpenTunnel>(active_);
    // The channel dropped requests this receiver was too slow to take. They are not recovered: the
    // warning gives their number and the tunnel stays open.
    if (const auto* lagged = std::get_if<sync::Lagged>(&received)) {
      log::warn(kLogTarget, "WebSocket Inspector断开命令接收滞后",
                {{"skipped", std::to_string(lagged->lost)}, {"worker_id", in_.worker_id}});
      co_return StepResult{};
    }
    const auto* request = std::get_if<WebSocketInspectorDisconnectRequest>(&received);
    // Each session has a receiver of its own, so a request may concern another worker's tunnel.
    // The ids are compared as text: a websocket_id spelt differently from what to_string() gives
    // does not match.
    if (request == nullptr || request->websocket_id.to_string() != tunnel.websocket_id) co_return StepResult{};
    co_return co_await close_tunnel(request->reason, request->close_code);
  }

  // A close started by the local side: the notice upstream, then the tunnel is finished.
  asio::awaitable<StepResult> local_closed(std::uint16_t code, std::string_view reason) {
    OpenTunnel& tunnel = std::get<OpenTunnel>(active_);
    // Nothing is sent to the local service here. It closed or ended by itself, or open_local_item
    // has already sent it a Close.
    TunnelCloseRecord record{tunnel.websocket_id, sanitize_close_reason(reason), tunnel.upstream_bytes,
                             tunnel.downstream_bytes, sendable_close_code(code)};
    auto sent = co_await upstream_.send_close(record);
    // If the notice cannot go out, the session ends with that error and the tunnel is not
    // finished: no Closed event follows.
    if (!sent) co_return std::move(sent).error();
    // Completing the record here too keeps a session the local side closed from staying active,
    // where the inspector could never evict, delete or clear it.
    finish_tunnel(record);
    co_return StepResult{};
  }

  asio::awaitable<StepResult> open_local_item(LocalItem item) {
    OpenTunnel& tunnel = std::get<OpenTunnel>(active_);
    const std::uint64_t max = tunnel.limits.max_frame_size;
    switch (item.kind) {
      case LocalItem::Kind::close: {
        // Lets the answer to the target's Close go out before the tunnel is finished, because
        // finishing drops the connection. A failure changes nothing about the end and is only
        // logged.
        if (auto flushed = co_await tunnel.local->flush(); !flushed) {
          log::debug(kLogTarget, "刷新本地WebSocket Close响应失败",
                     {{"error", flushed.error()}, {"websocket_id", tunnel.websocket_id}});
        }
        const auto reported = close_frame_code(item.close_code, item.close_reason);
        // A Close that yields no usable code is reported as 1000 with an empty reason.
        if (!reported) co_return co_await local_closed(1000, "");
        co_return co_await local_closed(reported->code, reported->reason);
      }
      case LocalItem::Kind::ended:
        // The connection ended without a Close, so the server is told 1011 rather than a normal
        // closure.
        co_return co_await local_closed(1011, "本地WebSocket连接意外结束");
      case LocalItem::Kind::failed: {
        log::warn(kLogTarget, "读取本地WebSocket帧失败", {{"error", item.error}, {"websocket_id", tunnel.websocket_id}});
        std::uint16_t code = 1011;
        std::string_view reason = "本地WebSocket连接已断开";
        // Turns the cause of the read failure into a close code: a message that was too large
        // gives 1009, while a full buffer or an unnamed cause keeps the 1011 set above.
        switch (item.failure) {
          case LocalReadFailure::too_large: code = 1009; reason = "本地WebSocket消息超过允许大小"; break;
          case LocalReadFailure::protocol: code = 1002; reason = "本地WebSocket协议错误"; break;
          case LocalReadFailure::bad_utf8: code = 1007; reason = "本地WebSocket返回了无效UTF-8文本"; break;
          case LocalReadFailure::buffer_full:
          case LocalReadFailure::other: break;
        }
        TunnelCloseRecord record = co_await close_local_socket(tunnel, reason, code);
        // Passes on the cleaned code and reason, so the server is told the same as the local
        // service just was.
        co_return co_await local_closed(record.close_code, record.reason);
      }
      case LocalItem::Kind::message: break;
    }
    const std::uint64_t length = item.payload.size();
    switch (item.message) {
      case LocalMessageKind::text:
      case LocalMessageKind::binary: {
        // Checked before counting and recording, so an oversized message appears in neither the
        // byte totals nor the inspector. A message of exactly the limit passes.
        if (length > max) co_return co_await close_tunnel("本地WebSocket消息超过允许大小", 1009);
        const std::uint32_t type = item.message == LocalMessageKind::text ? pb::FRAME_TYPE_TEXT : pb::FRAME_TYPE_BINARY;
        tunnel.downstream_bytes = saturating_add(tunnel.downstream_bytes, length);
        // Comes before queue_frame, which is given the payload by move.
        inspector_record_frame(*in_.inspector, tunnel.inspector_id, tunnel.websocket_id,
                               WebSocketInspectorDirection::local_to_public, type,
                               item.payload);
        auto sent = co_await upstream_.queue_frame(tunnel.websocket_id, type, std::move(item.payload));
        // A frame that cannot be queued means the stream to the server is failing, so the whole
        // session ends, not only the tunnel.
        if (!sent) co_return std::move(sent).error();
        co_return StepResult{};
      }
      case LocalMessageKind::ping: {
        if (length > max) co_return co_await close_tunnel("本地WebSocket Ping超过允许大小", 1009);
        // A pong that could not go out means the connection is ending: its read then ends too,
        // and the item it gives (the target's Close, most often right behind the ping) says how.
        // The ping is relayed all the same.
        if (auto flushed = co_await tunnel.local->flush(); !flushed) {
          log::debug(kLogTarget, "发送本地WebSocket自动Pong失败",
                     {{"error", flushed.error()}, {"websocket_id", tunnel.websocket_id}});
        }
        // The ping is relayed as well as answered locally, but it does not count towards
        // downstream_bytes.
        inspector_record_frame(*in_.inspector, tunnel.inspector_id, tunnel.websocket_id,
                               WebSocketInspectorDirection::local_to_public,
                               pb::FRAME_TYPE_PING, item.payload);
        auto sent = co_await upstream_.queue_frame(tunnel.websocket_id, pb::FRAME_TYPE_PING, std::move(item.payload));
        if (!sent) co_return std::move(sent).error();
        co_return StepResult{};
      }
      case LocalMessageKind::pong: {
        if (length > max) co_return co_await close_tunnel("本地WebSocket Pong超过允许大小", 1009);
        inspector_record_frame(*in_.inspector, tunnel.inspector_id, tunnel.websocket_id,
                               WebSocketInspectorDirection::local_to_public,
                               pb::FRAME_TYPE_PONG, item.payload);
        // Pongs from the local service do travel upstream, unlike those coming from the server,
        // which server_frame() drops.
        auto sent = co_await upstream_.queue_frame(tunnel.websocket_id, pb::FRAME_TYPE_PONG, std::move(item.payload));
        if (!sent) co_return std::move(sent).error();
        co_return StepResult{};
      }
    }
    co_return StepResult{};
  }

  // A reference: the inputs live in the frame of run_session, which awaits the whole session and
  // so outlasts the relay.
  const SessionInputs& in_;
  Upstream upstream_;
  WebSocketTunnelLimits limits_;
  WebSocketInspector::Disconnects::Receiver disconnects_;  // until run() hands it to the inbound
  // The state of the worker: empty while idle, then the opening or the open tunnel. Handlers
  // replace it as a whole, so a reference taken from it must not be used after a call that does
  // so.
  ActiveTunnel active_;
  EndedTunnels ended_;
  std::uint64_t tunnel_count_ = 0;
  // Declared last and therefore destroyed first, while the members above still exist.
  RelayInbound inbound_;
};

// Steps after the call is made: the registration, then the relay.
asio::awaitable<CoreResult<AttemptEnd>> serve(const SessionInputs& in, Stream& stream) {
  const auto executor = co_await asio::this_coro::executor;
  // Waits for the first server message, the stop or the timeout. The checks below take them in
  // turn: stopped, then no read at all, which is the timeout, then a read that failed.
  control::FirstRead<pb::ServerWebSocketMessage> first =
      co_await control::read_first<pb::ServerWebSocketMessage>(stream, in.stop, in.registration_timeout);
  if (first.is_stopped) co_return AttemptEnd::stop;
  if (!first.read) co_return CoreError::protocol("等待WebSocketWorkerRegistered超时");
  ServerRead& read = *first.read;
  if (!read) {
    if (read.error().is_clean()) co_return CoreError::protocol("服务端在Worker注册前关闭了WebSocketWorkStream");
    co_return CoreError(read.error().status);
  }
  // A shutdown in place of the registration is published and ends the worker for good: `stop`
  // makes run_worker leave without a retry.
  if (read->has_websocket_worker_shutdown()) {
    const auto& shutdown = read->websocket_worker_shutdown();
    in.events.send(worker_event::Shutdown{in.slot, in.worker_id, shutdown.reason(), shutdown.message()});
    co_return AttemptEnd::stop;
  }
  if (!read->has_websocket_worker_registered()) {
    co_return CoreError::protocol("WebSocketWorkStream第一条服务端消息不是WebSocketWorkerRegistered");
  }
  const pb::WebSocketWorkerRegistered& registered = read->websocket_worker_registered();
  // The server must confirm the id sent in the registration; another one means that the answer is
  // not meant for this worker.
  if (registered.worker_id() != in.worker_id) co_return CoreError::protocol("Server返回了与当前Worker不一致的worker_id");
  auto limits = validate_tunnel_limits(registered);
  if (!limits) {
    co_return CoreError::protocol(std::string(limits.error().code) + "：" + limits.error().message);
  }
  // The limits come with the registration but concern the inspector alone, so if it refuses them
  // the tunnel service goes on with a warning.
  if (auto configured = in.inspector->configure(registered.inspector_enabled(), registered.inspector_max_frame_records(),
                                                registered.inspector_max_memory_bytes());
      !configured) {
    log::warn(kLogTarget, "无法应用WebSocket Inspector限制，真实Tunnel继续运行",
              {{"error", configured.error().display()}, {"worker_id", in.worker_id}});
  }
  // The disconnect receiver is subscribed before Registered is published, so a listener reacting
  // to that event finds this session already subscribed.
  Relay relay{executor, in, stream, *limits, in.inspector->subscribe_disconnects()};
  in.events.send(worker_event::Registered{in.slot, in.worker_id});
  co_return co_await relay.run();
}

}  // namespace

// Takes the inputs by value, so that this frame owns them for the whole session, and `serve` and
// the Relay can work with references.
asio::awaitable<CoreResult<AttemptEnd>> run_session(SessionInputs in) {
  // Fetched on each attempt, so a reconnecting worker asks for the token again instead of reusing
  // an old one.
  auto access_token = co_await in.auth->access_token();
  if (!access_token) co_return std::move(access_token).error();
  const std::string authorization = "Bearer " + *access_token;
  // Checked before the call is made, so an unusable token shows up as an authentication error and
  // not as a failure of the stream.
  if (!control::is_valid_metadata_value(authorization)) {
    co_return CoreError::authentication("无法构造WebSocket Worker认证Metadata");
  }

  pb::ClientWebSocketMessage registration;
  auto* worker = registration.mutable_worker_registration();
  worker->set_session_id(in.context.session_id);
  worker->set_device_id(in.context.device_id);
  worker->set_connection_id(in.context.connection_id);
  worker->set_worker_id(in.worker_id);
  worker->set_protocol_version(kWorkerProtocolVersion);

  // The registration is the call's first message, written before the call is made.
  auto stub = pb::AgentTunnelService::NewStub(in.channel.channel);
  auto stream = Stream::open(
      [&stub](grpc::ClientContext* call, grpc::CompletionQueue* queue) {
        return stub->PrepareAsyncWebSocketWorkStream(call, queue);
      },
      {{"authorization", authorization}}, std::move(registration));

  // The lambda refers to `in` and `stream` in this frame, and awaiting here keeps both alive,
  // along with the stub, until the call has been dealt with.
  co_return co_await control::serve_then_finish(
      stream, [&]() -> asio::awaitable<CoreResult<AttemptEnd>> { co_return co_await serve(in, stream); });
}

}  // namespace vuru::core::tunnel_ws
