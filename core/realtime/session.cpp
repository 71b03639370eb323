// One realtime session: connect with a deadline, await the hello, check the identity, resume from
// the cursor, then serve frames: event delivery with cumulative acknowledgements, heartbeats and
// the idle time-out.
//
// One reader task per connection feeds a queue; the session waits on that queue, its stop signal
// and its timers together, so a lost race never cancels a socket read.

#include "core/realtime/manager_impl.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <random>

#include "core/common/random_unavailable.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/first_of.hpp"

namespace vuru::core::realtime {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Inbox = sync::BoundedQueue<WsMessage>;

// These three errors are marked retryable, which lets the reconnect loop wait and connect again
// instead of ending in "protocol_rejected".
CoreError closed_by_server() { return realtime_error("REALTIME_CONNECTION_CLOSED", "Realtime Server 已关闭连接", true); }
CoreError stream_ended() { return realtime_error("REALTIME_CONNECTION_CLOSED", "Realtime 连接已经关闭", true); }
CoreError write_failed() { return realtime_error("REALTIME_WRITE_FAILED", "发送 Realtime Frame 失败", true); }

// The next server frame: pings answered, pongs and other kinds skipped, the size checked first.
asio::awaitable<CoreResult<ServerFrame>> read_server_frame(const Inbox& inbox, RealtimeSocket& socket,
                                                          std::uint64_t limit) {
  while (true) {
    auto next = co_await inbox.recv();
    // No message means the queue itself was closed, which is reported like a connection that
    // ended.
    if (!next) co_return stream_ended();
    WsMessage message = std::move(next).value();
    switch (message.kind) {
      case WsMessage::Kind::text: {
        // A frame of exactly the limit passes. The check comes before parsing, so no work is spent
        // on an oversized text.
        if (message.data.size() > limit) {
          co_return realtime_error("REALTIME_FRAME_TOO_LARGE", "Realtime Frame 超过 Server 声明上限", false);
        }
        auto frame = deserialize_server_frame(message.data);
        if (!frame) co_return realtime_error("REALTIME_FRAME_INVALID", "Realtime Frame 不是合法协议 JSON", false);
        co_return std::move(frame).value();
      }
      // Here the socket refused the message itself, so there is no text to measure. The result is
      // the same error as above.
      case WsMessage::Kind::too_large:
        co_return realtime_error("REALTIME_FRAME_TOO_LARGE", "Realtime Frame 超过 Server 声明上限", false);
      case WsMessage::Kind::binary:
        co_return realtime_error("REALTIME_BINARY_FRAME_UNSUPPORTED", "Realtime V1 不接受二进制业务 Frame", false);
      case WsMessage::Kind::ping: {
        std::string payload = std::move(message.data);
        // The pong is sent from the session's side and not from the reader task, which only reads.
        // The loop then goes on waiting, so a WebSocket ping is never returned as a frame and does
        // not count as activity for the idle time-out.
        const bool sent = co_await socket.send_pong(std::move(payload));
        if (!sent) co_return realtime_error("REALTIME_PONG_FAILED", "发送 WebSocket Pong 失败", true);
        break;
      }
      case WsMessage::Kind::pong: break;
      case WsMessage::Kind::close: co_return closed_by_server();
      case WsMessage::Kind::end: co_return stream_ended();
      // A failed read can heal with a new connection and is retryable, unlike the size, format and
      // binary errors above, which would end the reconnect loop.
      case WsMessage::Kind::failed: co_return realtime_error("REALTIME_READ_FAILED", "读取 Realtime Frame 失败", true);
    }
  }
}

asio::awaitable<CoreResult<void>> send_frame(RealtimeSocket& socket, const ClientFrame& frame) {
  std::string text = client_frame_to_json(frame);
  const bool sent = co_await socket.send_text(std::move(text));
  if (!sent) co_return write_failed();
  co_return CoreResult<void>{};
}

// Acknowledgements are cumulative, so an id at or below the last one sent needs no new frame. With
// delivered 12 and last_sent 10, id 12 is sent and last_sent becomes 12; id 11 then sends nothing,
// and id 13 is an error.
asio::awaitable<CoreResult<void>> acknowledge_event(RealtimeSocket& socket, std::uint64_t& last_sent,
                                                   std::uint64_t event_id, std::uint64_t delivered) {
  if (event_id > delivered) {
    co_return realtime_error("REALTIME_ACK_EXCEEDS_DELIVERED", "客户端 ACK 超过当前连接已投递事件", false);
  }
  if (event_id <= last_sent) co_return CoreResult<void>{};
  // The frame is a named local because send_frame takes it by reference and may suspend while
  // using it.
  const ClientFrame ack = client_frame::Ack{event_id};
  auto sent = co_await send_frame(socket, ack);
  if (!sent) co_return sent;
  // The position moves only after the send succeeded, so last_sent never claims an acknowledgement
  // that failed to go out.
  last_sent = event_id;
  co_return CoreResult<void>{};
}

// What one wait of the session woke up for.
struct Wake {
  enum class Kind { frame, tick, stop, timeout } kind = Kind::timeout;
  // Set only for Kind::frame, and even then it may hold an error: a read that failed wakes the
  // session the same way as a good frame.
  std::optional<CoreResult<ServerFrame>> frame;
};

// The inbox is held by reference, so the Connection that owns it must outlive this wait. The
// socket is shared because answering a ping may need it.
asio::awaitable<Wake> wake_on_frame(const Inbox& inbox, std::shared_ptr<RealtimeSocket> socket, std::uint64_t limit) {
  auto frame = co_await read_server_frame(inbox, *socket, limit);
  co_return Wake{Wake::Kind::frame, std::move(frame)};
}

// The caller chooses the kind, so one function serves as the heartbeat's tick and as a handshake
// deadline. The sleep is taken by value and stays alive in the coroutine while it waits.
asio::awaitable<Wake> wake_after(std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep,
                                std::chrono::milliseconds delay, Wake::Kind kind) {
  co_await sleep(delay);
  co_return Wake{kind, std::nullopt};
}

asio::awaitable<Wake> wake_on_stop(sync::CancellationToken stop) {
  co_await stop.cancelled();
  co_return Wake{Wake::Kind::stop, std::nullopt};
}

// This task runs detached, so it owns its share of the socket and its own handle to the queue and
// may outlast the Connection for a moment. It ends after a final message or once the queue no
// longer accepts any.
asio::awaitable<void> pump(std::shared_ptr<RealtimeSocket> socket, Inbox inbox) {
  while (true) {
    WsMessage message = co_await socket->read();
    const bool last = message.kind == WsMessage::Kind::close || message.kind == WsMessage::Kind::end ||
                      message.kind == WsMessage::Kind::failed || message.kind == WsMessage::Kind::too_large;
    // The final message is queued before the loop ends, so the session learns why the connection
    // ended and can pick the matching error.
    auto queued = co_await inbox.send(std::move(message));
    if (!queued || last) break;
  }
}

using Sleep = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

// One open connection: its socket and the queue its reader fills. Dropping it drops the
// connection and stops the reader, however the session ends.
struct Connection {
  std::shared_ptr<RealtimeSocket> socket;
  Inbox inbox{16};

  explicit Connection(std::shared_ptr<RealtimeSocket> opened) : socket(std::move(opened)) {}
  // A copy would close the queue and drop the socket in its own destructor while the original was
  // still in use.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // The queue is closed first, so a reader that is just finishing a read finds its send refused
    // and leaves its loop.
    inbox.close();
    if (socket) socket->drop();
  }
};

// Where this connection's acknowledgements stand.
struct AckPosition {
  // All three positions start at the hello's resume_after_event_id, and last_confirmed <=
  // last_sent <= delivered holds from then on. acknowledge_event keeps the upper half, the check
  // in serve_frame the lower.
  std::uint64_t delivered;       // the highest event id delivered on this connection
  std::uint64_t last_sent;       // our last cumulative ack
  std::uint64_t last_confirmed;  // the service's last cumulative ack
};

// The heartbeat's terms from the hello and when it next pings.
struct Heartbeat {
  std::chrono::seconds period;
  std::uint64_t idle_timeout_s;
  // Counted from the moment the last tick was handled, not from a fixed schedule, so a late tick
  // does not lead to a burst of pings.
  Clock::time_point next_tick;
  // Moved by each decoded frame in serve_frame, whatever its kind; the idle test in send_heartbeat
  // measures from here.
  Clock::time_point last_frame_at;
};

}  // namespace

// One session's steps, each a member so it can reach the manager's state, store and broadcast.
class RealtimeManager::Session {
 public:
  explicit Session(RealtimeManager& manager)
      : manager_(manager),
        monotonic_now_(manager.options_.monotonic_now ? manager.options_.monotonic_now
                                                      : [] { return Clock::now(); }),
        handshake_timeout_(manager.options_.handshake_timeout) {}

  // Fetches a ticket and opens the socket, the connect bounded by the handshake time-out.
  asio::awaitable<CoreResult<std::shared_ptr<RealtimeSocket>>> connect_with_deadline();
  // Waits for the first frame, which must be a hello, and bounds what it declares.
  asio::awaitable<CoreResult<server_frame::Hello>> await_hello(Connection& connection);
  // The hello must name the signed-in account and device; their cursor context.
  CoreResult<RealtimeCursorContext> check_identity(const server_frame::Hello& hello) const;
  // Catches the stored cursor up to the service's, sends resume, waits for resumed and announces
  // ready; the events that came before resumed are handed back to be served first.
  asio::awaitable<CoreResult<std::vector<RealtimeBusinessEvent>>> resume_from_cursor(
      Connection& connection, const server_frame::Hello& hello, const RealtimeCursorContext& context);
  // Serves events, acks, heartbeats and the stop until one of them ends the session.
  asio::awaitable<CoreResult<void>> serve_frames(Connection& connection, const server_frame::Hello& hello,
                                                 const RealtimeCursorContext& context,
                                                 std::vector<RealtimeBusinessEvent> early_events,
                                                 sync::CancellationToken stop);

 private:
  // The next frame within the handshake time-out; `on_timeout` when the deadline comes first.
  asio::awaitable<CoreResult<ServerFrame>> next_frame_within(Connection& connection, std::uint64_t limit,
                                                             CoreError on_timeout);
  // The frames up to resumed, the events among them kept.
  asio::awaitable<CoreResult<std::vector<RealtimeBusinessEvent>>> await_resumed(Connection& connection,
                                                                                const server_frame::Hello& hello);
  // The phase "ready", and the refresh of the domains the cursor left pending.
  asio::awaitable<void> announce_ready(const server_frame::Hello& hello, const CursorReading& cursor);
  // Hands one event to the manager and acknowledges it.
  asio::awaitable<CoreResult<void>> deliver_event(Connection& connection, const RealtimeCursorContext& context,
                                                  RealtimeBusinessEvent event, AckPosition& acks);
  // Whichever of the stop, the heartbeat's tick and the next frame comes first; a frame first.
  asio::awaitable<std::vector<Wake>> next_wakes(Connection& connection, const Heartbeat& heartbeat,
                                                std::uint64_t frame_limit, sync::CancellationToken stop,
                                                std::mt19937& order_rng);
  // Ends an idle connection, or pings it.
  asio::awaitable<CoreResult<void>> send_heartbeat(Connection& connection, Heartbeat& heartbeat);
  // One frame after ready: an event delivered, the service's ack checked, an error ended on.
  asio::awaitable<CoreResult<void>> serve_frame(Connection& connection, CoreResult<ServerFrame> frame,
                                                const RealtimeCursorContext& context, Heartbeat& heartbeat,
                                                AckPosition& acks);

  // A plain reference is enough because the Session lives inside run_session's frame, and the
  // reconnect loop holds the manager for as long as that runs.
  RealtimeManager& manager_;
  // The session's own deadlines and heartbeat run on real timers; the injected sleep is the
  // reconnect loop's back-off.
  Sleep sleep_ = [](std::chrono::milliseconds delay) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  };
  // Used to compute the next tick and the silence, while the actual waiting is done by sleep_.
  // With an injected clock the two can run apart.
  std::function<Clock::time_point()> monotonic_now_;
  std::chrono::milliseconds handshake_timeout_;
};

// The steps run in a fixed order and the first error ends the session. Only serve_frames watches
// the stop token; an earlier step runs on to its result or deadline, or until stop() aborts the
// task after its grace period.
asio::awaitable<CoreResult<void>> RealtimeManager::run_session(sync::CancellationToken stop) {
  Session session(*this);
  auto socket = co_await session.connect_with_deadline();
  if (!socket) co_return std::move(socket).error();

  // From here on every way out of this function, including an abort, destroys the Connection and
  // with it the socket and the reader.
  Connection connection(std::move(socket).value());
  // Under the reconnect loop this is the loop's strand, so the reader and the session's writes
  // never touch the socket at the same moment.
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, pump(connection.socket, connection.inbox), asio::detached);

  auto hello = co_await session.await_hello(connection);
  if (!hello) co_return std::move(hello).error();
  auto context = session.check_identity(*hello);
  if (!context) co_return std::move(context).error();
  auto early_events = co_await session.resume_from_cursor(connection, *hello, *context);
  if (!early_events) co_return std::move(early_events).error();
  co_return co_await session.serve_frames(connection, *hello, *context, std::move(early_events).value(),
                                          std::move(stop));
}

asio::awaitable<CoreResult<std::shared_ptr<RealtimeSocket>>> RealtimeManager::Session::connect_with_deadline() {
  co_await manager_.set_phase("requesting_ticket");
  // The ticket request comes before the race below, so the time it takes does not use up the
  // handshake time-out.
  auto url = co_await manager_.fetch_connection_ticket();
  if (!url) co_return std::move(url).error();

  co_await manager_.set_phase("connecting");
  // The connector's answer; none when the deadline came first.
  using ConnectOutcome = std::optional<CoreResult<std::shared_ptr<RealtimeSocket>>>;
  // The connector and the URL are parameters so that they live in the coroutine's frame. The URL
  // is then handed to connect from there, and a capture would be gone with the temporary closure.
  auto connecting = [](std::shared_ptr<RealtimeConnector> connector,
                       core::net::Url to) -> asio::awaitable<ConnectOutcome> {
    auto opened = co_await connector->connect(to);
    co_return ConnectOutcome{std::move(opened)};
  }(manager_.options_.connector, std::move(url).value());
  auto deadline = [](Sleep sleep, std::chrono::milliseconds timeout) -> asio::awaitable<ConnectOutcome> {
    co_await sleep(timeout);
    co_return std::nullopt;
  }(sleep_, handshake_timeout_);
  auto outcomes = co_await sync::first_of<ConnectOutcome>(std::move(connecting), std::move(deadline));
  // A socket that opened at the same moment as the deadline is still used, so the results are
  // searched for a success before anything else.
  for (auto& outcome : outcomes) {
    if (outcome && *outcome) co_return std::move(**outcome);
  }
  // An outcome that is set at this point holds the connector's error. Its details are replaced by
  // one retryable code, which keeps a refused connect apart from the time-out below.
  for (auto& outcome : outcomes) {
    if (outcome) co_return realtime_error("REALTIME_CONNECT_FAILED", "无法建立 Realtime WSS 连接", true);
  }
  co_return realtime_error("REALTIME_CONNECT_TIMEOUT", "建立 Realtime WSS 连接超时", true);
}

asio::awaitable<CoreResult<ServerFrame>> RealtimeManager::Session::next_frame_within(Connection& connection,
                                                                                    std::uint64_t limit,
                                                                                    CoreError on_timeout) {
  // Losing to the deadline gives up only the wait on the queue; the reader task keeps its socket
  // read.
  auto frame = wake_on_frame(connection.inbox, connection.socket, limit);
  auto deadline = wake_after(sleep_, handshake_timeout_, Wake::Kind::timeout);
  auto wakes = co_await sync::first_of<Wake>(std::move(frame), std::move(deadline));
  // When the frame and the deadline both finished, the frame wins. It may itself be a read error,
  // which then takes the place of on_timeout.
  for (auto& wake : wakes) {
    if (wake.kind == Wake::Kind::frame) co_return std::move(*wake.frame);
  }
  co_return on_timeout;
}

asio::awaitable<CoreResult<server_frame::Hello>> RealtimeManager::Session::await_hello(Connection& connection) {
  co_await manager_.set_phase("waiting_hello");
  CoreError hello_timeout = realtime_error("REALTIME_HELLO_TIMEOUT", "等待 Realtime Hello 超时", true);
  // The hello declares the frame limit for the rest of the connection, so this first read needs a
  // fixed one of 4 MiB.
  auto first_frame = co_await next_frame_within(connection, kFirstFrameLimit, std::move(hello_timeout));
  if (!first_frame) co_return std::move(first_frame).error();
  // The version is checked before the kind of frame, so a service speaking another version is
  // reported as that and not as a missing hello.
  if (auto version = check_protocol_version(*first_frame); !version) co_return std::move(version).error();
  auto* hello_frame = std::get_if<server_frame::Hello>(&*first_frame);
  if (!hello_frame) co_return realtime_error("REALTIME_HELLO_REQUIRED", "Realtime 首个业务 Frame 必须是 Hello", false);
  server_frame::Hello hello = std::move(*hello_frame);
  // The hello's numbers are the service's to choose, but not without bound.
  hello.max_frame_size = std::min(hello.max_frame_size, kMaxFrameSizeClamp);
  // A zero interval would make the next tick due at once, every time, so 0 becomes 1 second. At
  // the other end 7200 becomes 3600.
  hello.heartbeat_interval_seconds =
      std::clamp<std::uint64_t>(hello.heartbeat_interval_seconds, 1, kMaxIntervalSeconds);
  // Zero is raised to 1 here too, since a time-out of 0 would count every connection as idle at
  // its first tick.
  hello.idle_timeout_seconds = std::clamp<std::uint64_t>(hello.idle_timeout_seconds, 1, kMaxIntervalSeconds);
  co_return hello;
}

CoreResult<RealtimeCursorContext> RealtimeManager::Session::check_identity(const server_frame::Hello& hello) const {
  // The session is read again at this point because the user may have signed out or switched
  // accounts while the connection was being made.
  auto session = manager_.auth_->session_snapshot();
  if (!session) return CoreError::authentication("Realtime 握手期间 Session 已经失效");
  if (session->user.id != hello.user_id || session->device.id != hello.device_id) {
    return realtime_error("REALTIME_IDENTITY_MISMATCH", "Realtime Hello 与当前账号或设备不匹配", false);
  }
  // The cursor belongs to this exact combination of environment, origin, account, device and
  // protocol version. The ids come from the hello, which was just found equal to the signed-in
  // ones.
  return RealtimeCursorContext{manager_.environment_.environment_id,
                               manager_.environment_.api_origin.serialization(), hello.user_id, hello.device_id,
                               kProtocolVersion};
}

asio::awaitable<CoreResult<std::vector<RealtimeBusinessEvent>>> RealtimeManager::Session::resume_from_cursor(
    Connection& connection, const server_frame::Hello& hello, const RealtimeCursorContext& context) {
  auto store = manager_.cursors_;
  const std::uint64_t server_cursor = hello.resume_after_event_id;
  // This work runs on the blocking thread, so it captures its own copies of the store pointer, the
  // context and the cursor.
  auto catch_up_cursor = [store, context, server_cursor]() -> CoreResult<CursorReading> {
    VURU_TRY(reading, store->read_cursor(context));
    // A stored cursor level with or ahead of the service's needs nothing. With 40 stored and 55 on
    // the service, all domains are marked pending up to 55 instead.
    if (reading.last_processed_event_id >= server_cursor) return reading;
    // Events up to the server's cursor will not come on this connection: refresh everything.
    if (auto marked = store->mark_all_domains_pending(context, server_cursor); !marked) return std::move(marked).error();
    // Reading again returns what the marking stored, so the snapshot and the later Reconcile event
    // show the new pending domains.
    return store->read_cursor(context);
  };
  auto cursor = co_await manager_.on_blocking(std::move(catch_up_cursor));
  if (!cursor) co_return std::move(cursor).error();

  // Capturing by reference is fine because update_state is awaited before any of these locals goes
  // away.
  std::function<void(RealtimeStateSnapshot&)> show_resuming = [&](RealtimeStateSnapshot& s) {
    s.phase = "resuming";
    s.connection_id = hello.connection_id;
    s.server_resume_after_event_id = server_cursor;
    // Both acknowledgement values start at the service's cursor, just as serve_frames starts its
    // AckPosition. The locally processed id below is taken from the store and may be higher.
    s.last_ack_sent_event_id = server_cursor;
    s.last_server_acked_event_id = server_cursor;
    s.local_processed_event_id = cursor->last_processed_event_id;
    s.pending_refresh_domains = cursor->pending_refresh_domains.size();
    s.last_error_code.reset();
    s.message = "正在恢复实时事件游标";
  };
  co_await manager_.update_state(std::move(show_resuming));
  // The resume names the service's own cursor, not the local one, and await_resumed requires the
  // same number back.
  const ClientFrame resume = client_frame::Resume{server_cursor};
  if (auto sent = co_await send_frame(*connection.socket, resume); !sent) co_return std::move(sent).error();

  auto early_events = co_await await_resumed(connection, hello);
  if (!early_events) co_return std::move(early_events).error();
  // Ready is announced only after resumed arrived, and before the early events are served.
  // Receivers therefore see the phase "ready" ahead of those events.
  co_await announce_ready(hello, *cursor);
  co_return std::move(early_events).value();
}

asio::awaitable<CoreResult<std::vector<RealtimeBusinessEvent>>> RealtimeManager::Session::await_resumed(
    Connection& connection, const server_frame::Hello& hello) {
  std::vector<RealtimeBusinessEvent> early_events;
  while (true) {
    // The error is built anew in each round because it is moved into the wait. The deadline
    // restarts too, so the time-out bounds the gap between frames and not the whole wait for
    // resumed.
    CoreError resumed_timeout = realtime_error("REALTIME_RESUMED_TIMEOUT", "等待 Realtime Resumed 超时", true);
    auto frame = co_await next_frame_within(connection, hello.max_frame_size, std::move(resumed_timeout));
    if (!frame) co_return std::move(frame).error();
    if (auto version = check_protocol_version(*frame); !version) co_return std::move(version).error();
    if (std::holds_alternative<server_frame::Hello>(*frame)) {
      co_return realtime_error("REALTIME_DUPLICATE_HELLO", "Realtime 重复发送 Hello", false);
    }
    if (auto* resumed = std::get_if<server_frame::Resumed>(&*frame)) {
      // A different number would mean that the service continues from another place than the hello
      // said, so the acknowledgement positions would start out wrong.
      if (resumed->after_event_id != hello.resume_after_event_id) {
        co_return realtime_error("REALTIME_RESUME_CURSOR_MISMATCH", "Server Resumed 游标与 Hello 游标不一致", false);
      }
      co_return early_events;
    }
    if (auto* event = std::get_if<server_frame::Event>(&*frame)) {
      // The count is tested before the event is added: 128 events fit and the 129th ends the
      // session. The error is retryable, so a new connection starts with an empty buffer.
      if (early_events.size() >= kPreResumeBufferLimit) {
        co_return realtime_error("REALTIME_PRE_RESUME_BUFFER_OVERFLOW", "Resumed 前事件暂存超过安全上限", true);
      }
      // Events are kept in the order they arrived and are neither handled nor acknowledged yet;
      // serve_frames does both.
      early_events.push_back(std::move(event->event));
    } else if (auto* error = std::get_if<server_frame::Error>(&*frame)) {
      // The service decides through recoverable whether the reconnect loop tries again. Frames of
      // a kind not named in this loop are passed over.
      co_return realtime_error(error->code, error->message, error->recoverable);
    }
  }
}

asio::awaitable<void> RealtimeManager::Session::announce_ready(const server_frame::Hello& hello,
                                                              const CursorReading& cursor) {
  // The ready time is a wall-clock time because the snapshot carries it as a Unix time in
  // milliseconds. The steady clock used for the heartbeat has no such meaning.
  const Timestamp wall = manager_.options_.wall_now ? manager_.options_.wall_now() : Timestamp::now_utc();
  std::function<void(RealtimeStateSnapshot&)> show_ready = [&](RealtimeStateSnapshot& s) {
    s.phase = "ready";
    s.connection_id = hello.connection_id;
    s.ready_since_at_ms = unix_time_ms(wall);
    s.reconnect_attempt = 0;
    s.last_error_code.reset();
    s.message = "实时同步已就绪";
  };
  co_await manager_.update_state(std::move(show_ready));
  // The ready state has gone out by now, so a receiver that starts refreshing on this event
  // already knows the connection is up. With nothing pending no event is sent.
  if (!cursor.pending_refresh_domains.empty()) {
    manager_.broadcast(manager_event::Reconcile{cursor.pending_refresh_domains});
  }
}

asio::awaitable<CoreResult<void>> RealtimeManager::Session::deliver_event(Connection& connection,
                                                                         const RealtimeCursorContext& context,
                                                                         RealtimeBusinessEvent event,
                                                                         AckPosition& acks) {
  // The id is copied first because the event is moved away before the acknowledgement needs it.
  const std::uint64_t id = event.event_id;
  // The maximum keeps the position from falling when an event arrives with a lower id than an
  // earlier one.
  acks.delivered = std::max(acks.delivered, id);
  auto handled = co_await manager_.handle_business_event(context, std::move(event));
  // An event that could not be handled is not acknowledged, so the service is never told that it
  // was processed.
  if (!handled) co_return handled;
  co_return co_await acknowledge_event(*connection.socket, acks.last_sent, id, acks.delivered);
}

asio::awaitable<CoreResult<void>> RealtimeManager::Session::serve_frames(Connection& connection,
                                                                        const server_frame::Hello& hello,
                                                                        const RealtimeCursorContext& context,
                                                                        std::vector<RealtimeBusinessEvent> early_events,
                                                                        sync::CancellationToken stop) {
  const std::uint64_t server_cursor = hello.resume_after_event_id;
  AckPosition acks{server_cursor, server_cursor, server_cursor};
  // The early events go first, before any newer frame is taken from the queue, which keeps the
  // order of arrival across the handshake.
  for (auto& event : early_events) {
    if (auto delivered = co_await deliver_event(connection, context, std::move(event), acks); !delivered) {
      co_return delivered;
    }
  }

  const auto period = std::chrono::seconds(hello.heartbeat_interval_seconds);
  const auto next_tick = monotonic_now_() + period;
  // The heartbeat's clocks start only after the early events were handled, so the time spent on
  // them does not count as silence.
  Heartbeat heartbeat{period, hello.idle_timeout_seconds, next_tick, monotonic_now_()};
  std::mt19937 order_rng(std::random_device{}());
  while (true) {
    auto wakes = co_await next_wakes(connection, heartbeat, hello.max_frame_size, stop, order_rng);
    // One wait can bring several wakes, and each is handled before the next wait unless one of
    // them ends the session.
    for (auto& wake : wakes) {
      switch (wake.kind) {
        case Wake::Kind::stop:
          // The stop is the only way to end with success. The socket is closed first, and the
          // success then tells the reconnect loop to return.
          co_await connection.socket->close();
          co_return CoreResult<void>{};
        case Wake::Kind::tick:
          if (auto pinged = co_await send_heartbeat(connection, heartbeat); !pinged) co_return pinged;
          break;
        case Wake::Kind::frame:
          if (auto served = co_await serve_frame(connection, std::move(*wake.frame), context, heartbeat, acks);
              !served) {
            co_return served;
          }
          break;
        // next_wakes never produces this kind; it belongs to the handshake deadlines and is listed
        // to complete the switch.
        case Wake::Kind::timeout: break;
      }
    }
  }
}

asio::awaitable<std::vector<Wake>> RealtimeManager::Session::next_wakes(Connection& connection,
                                                                       const Heartbeat& heartbeat,
                                                                       std::uint64_t frame_limit,
                                                                       sync::CancellationToken stop,
                                                                       std::mt19937& order_rng) {
  // A tick that is already overdue gives a negative difference, which is raised to zero so that
  // the wait ends at once.
  const auto until_tick = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(heartbeat.next_tick - monotonic_now_(), Clock::duration::zero()));
  // The three sources in a rotating order, so none of them starves the others.
  std::vector<asio::awaitable<Wake>> sources;
  // With a start of 2 the order is frame, stop, tick; with 0 it is stop, tick, frame. Each source
  // appears exactly once whatever the start is.
  const int start = static_cast<int>(order_rng() % 3);
  for (int i = 0; i < 3; ++i) {
    switch ((start + i) % 3) {
      case 0: sources.push_back(wake_on_stop(stop)); break;
      case 1: sources.push_back(wake_after(sleep_, until_tick, Wake::Kind::tick)); break;
      default: sources.push_back(wake_on_frame(connection.inbox, connection.socket, frame_limit)); break;
    }
  }
  // The waits are built anew for every call, so the tick's delay always follows the current
  // next_tick.
  auto wakes = co_await sync::first_of<Wake>(std::move(sources));
  // A frame that arrived together with a tick or a stop is still handled first.
  std::stable_partition(wakes.begin(), wakes.end(), [](const Wake& w) { return w.kind == Wake::Kind::frame; });
  // The order matters for the idle test: a frame handled first renews last_frame_at, so a tick in
  // the same batch does not end a connection that has just spoken.
  co_return wakes;
}

asio::awaitable<CoreResult<void>> RealtimeManager::Session::send_heartbeat(Connection& connection,
                                                                          Heartbeat& heartbeat) {
  const auto at = monotonic_now_();
  // The next tick is set before anything is sent, so the time the send takes does not push it
  // back.
  heartbeat.next_tick = at + heartbeat.period;
  // Silence is counted in whole seconds, rounded down: 59.9 seconds count as 59 and do not reach a
  // time-out of 60.
  const auto silent_s = std::chrono::duration_cast<std::chrono::seconds>(at - heartbeat.last_frame_at).count();
  // A negative silence is raised to 0 first, because as an unsigned number it would look enormous.
  // Idleness is noticed only on a tick: with a period of 25 and a time-out of 60, a silent
  // connection is pinged at 25 and 50 and ended at 75.
  if (static_cast<std::uint64_t>(std::max<std::int64_t>(silent_s, 0)) >= heartbeat.idle_timeout_s) {
    co_return realtime_error("REALTIME_IDLE_TIMEOUT", "Realtime 连接超过空闲超时", true);
  }
  const auto ping_id = new_uuid_v7();
  // A ping that cannot be named ends the connection as a failed send does.
  if (!ping_id) co_return realtime_error("REALTIME_WRITE_FAILED", std::string(random_unavailable_message<"无法发送 Realtime Ping">), true);
  const ClientFrame ping = client_frame::Ping{ping_id->to_string()};
  co_return co_await send_frame(*connection.socket, ping);
}

asio::awaitable<CoreResult<void>> RealtimeManager::Session::serve_frame(Connection& connection,
                                                                       CoreResult<ServerFrame> frame,
                                                                       const RealtimeCursorContext& context,
                                                                       Heartbeat& heartbeat, AckPosition& acks) {
  if (!frame) co_return std::move(frame).error();
  // Renewed before the frame is examined, so any frame that could be decoded counts as a sign of
  // life.
  heartbeat.last_frame_at = monotonic_now_();
  if (auto version = check_protocol_version(*frame); !version) co_return std::move(version).error();
  // Hello and resumed belong to the handshake. Accepting them now would leave the cursor and
  // limits already in use in doubt, so the session ends with an error that is not retryable.
  if (std::holds_alternative<server_frame::Hello>(*frame) || std::holds_alternative<server_frame::Resumed>(*frame)) {
    co_return realtime_error("REALTIME_FRAME_ORDER_INVALID", "READY 后收到非法握手 Frame", false);
  }
  if (auto* event = std::get_if<server_frame::Event>(&*frame)) {
    if (auto delivered = co_await deliver_event(connection, context, std::move(event->event), acks); !delivered) {
      co_return delivered;
    }
    // The position is captured by value, so the stored change does not depend on acks. It is read
    // after deliver_event, which has just moved last_sent if an acknowledgement went out.
    std::function<void(RealtimeStateSnapshot&)> show_ack_sent = [sent = acks.last_sent](RealtimeStateSnapshot& s) {
      s.last_ack_sent_event_id = sent;
    };
    co_await manager_.update_state(std::move(show_ack_sent));
  } else if (auto* acked = std::get_if<server_frame::Acked>(&*frame)) {
    // A confirmation may repeat the last one but not go back, nor pass what was sent. With
    // last_confirmed 10 and last_sent 14, the values 10 to 14 are accepted, while 9 and 15 end the
    // session.
    if (acked->event_id < acks.last_confirmed || acked->event_id > acks.last_sent) {
      co_return realtime_error("REALTIME_ACKED_INVALID", "Server 返回了无效累计 ACK", false);
    }
    acks.last_confirmed = acked->event_id;
    std::function<void(RealtimeStateSnapshot&)> show_server_ack = [confirmed = acks.last_confirmed](
                                                                      RealtimeStateSnapshot& s) {
      s.last_server_acked_event_id = confirmed;
    };
    co_await manager_.update_state(std::move(show_server_ack));
  } else if (auto* error = std::get_if<server_frame::Error>(&*frame)) {
    co_return realtime_error(error->code, error->message, error->recoverable);
  }
  // Frames of other kinds also end up here: they change nothing except the time of the last frame.
  co_return CoreResult<void>{};
}

}  // namespace vuru::core::realtime
