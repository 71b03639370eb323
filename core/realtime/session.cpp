// One realtime session: ticket, connect, hello, cursor, resume, then event delivery with
// cumulative acknowledgements, heartbeats and the idle time-out.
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

#include "core/common/uuid_v7.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/first_of.hpp"

namespace vuru::core::realtime {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Inbox = sync::BoundedQueue<WsMessage>;

CoreError closed_by_server() { return realtime_error("REALTIME_CONNECTION_CLOSED", "Realtime Server 已关闭连接", true); }
CoreError stream_ended() { return realtime_error("REALTIME_CONNECTION_CLOSED", "Realtime 连接已经关闭", true); }
CoreError write_failed() { return realtime_error("REALTIME_WRITE_FAILED", "发送 Realtime Frame 失败", true); }

// The next server frame: pings answered, pongs and other kinds skipped, the size checked first.
asio::awaitable<CoreResult<ServerFrame>> read_server_frame(const Inbox& inbox, RealtimeSocket& socket,
                                                          std::uint64_t limit) {
  while (true) {
    auto next = co_await inbox.recv();
    if (!next) co_return stream_ended();
    WsMessage message = std::move(next).value();
    switch (message.kind) {
      case WsMessage::Kind::text: {
        if (message.data.size() > limit) {
          co_return realtime_error("REALTIME_FRAME_TOO_LARGE", "Realtime Frame 超过 Server 声明上限", false);
        }
        auto frame = deserialize_server_frame(message.data);
        if (!frame) co_return realtime_error("REALTIME_FRAME_INVALID", "Realtime Frame 不是合法协议 JSON", false);
        co_return std::move(frame).value();
      }
      case WsMessage::Kind::too_large:
        co_return realtime_error("REALTIME_FRAME_TOO_LARGE", "Realtime Frame 超过 Server 声明上限", false);
      case WsMessage::Kind::binary:
        co_return realtime_error("REALTIME_BINARY_FRAME_UNSUPPORTED", "Realtime V1 不接受二进制业务 Frame", false);
      case WsMessage::Kind::ping: {
        std::string payload = std::move(message.data);
        const bool sent = co_await socket.send_pong(std::move(payload));
        if (!sent) co_return realtime_error("REALTIME_PONG_FAILED", "发送 WebSocket Pong 失败", true);
        break;
      }
      case WsMessage::Kind::pong: break;
      case WsMessage::Kind::close: co_return closed_by_server();
      case WsMessage::Kind::end: co_return stream_ended();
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

asio::awaitable<CoreResult<void>> acknowledge_event(RealtimeSocket& socket, std::uint64_t& last_sent,
                                                   std::uint64_t event_id, std::uint64_t delivered) {
  if (event_id > delivered) {
    co_return realtime_error("REALTIME_ACK_EXCEEDS_DELIVERED", "客户端 ACK 超过当前连接已投递事件", false);
  }
  if (event_id <= last_sent) co_return CoreResult<void>{};
  const ClientFrame ack = client_frame::Ack{event_id};
  auto sent = co_await send_frame(socket, ack);
  if (!sent) co_return sent;
  last_sent = event_id;
  co_return CoreResult<void>{};
}

// What one wait of the session woke up for.
struct Wake {
  enum class Kind { frame, tick, stop, timeout } kind = Kind::timeout;
  std::optional<CoreResult<ServerFrame>> frame;
};

asio::awaitable<Wake> wake_on_frame(const Inbox& inbox, std::shared_ptr<RealtimeSocket> socket, std::uint64_t limit) {
  auto frame = co_await read_server_frame(inbox, *socket, limit);
  co_return Wake{Wake::Kind::frame, std::move(frame)};
}

asio::awaitable<Wake> wake_after(std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep,
                                std::chrono::milliseconds delay, Wake::Kind kind) {
  co_await sleep(delay);
  co_return Wake{kind, std::nullopt};
}

asio::awaitable<Wake> wake_on_stop(sync::CancellationToken stop) {
  co_await stop.cancelled();
  co_return Wake{Wake::Kind::stop, std::nullopt};
}

asio::awaitable<void> pump(std::shared_ptr<RealtimeSocket> socket, Inbox inbox) {
  while (true) {
    WsMessage message = co_await socket->read();
    const bool last = message.kind == WsMessage::Kind::close || message.kind == WsMessage::Kind::end ||
                      message.kind == WsMessage::Kind::failed || message.kind == WsMessage::Kind::too_large;
    auto queued = co_await inbox.send(std::move(message));
    if (!queued || last) break;
  }
}

// Drops the connection and stops its reader when the session ends, however it ends.
struct ConnectionGuard {
  std::shared_ptr<RealtimeSocket> socket;
  Inbox inbox;
  ~ConnectionGuard() {
    inbox.close();
    if (socket) socket->drop();
  }
};

}  // namespace

asio::awaitable<CoreResult<void>> RealtimeManager::run_session(sync::CancellationToken stop) {
  // The session's own deadlines and heartbeat run on real timers; the injected sleep is the
  // reconnect loop's back-off.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep =
      [](std::chrono::milliseconds d) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  };
  auto now = options_.monotonic_now ? options_.monotonic_now : [] { return Clock::now(); };
  const auto timeout = options_.handshake_timeout;

  std::string phase_1 = "requesting_ticket";
  co_await set_phase(std::move(phase_1));
  auto url = co_await fetch_connection_ticket();
  if (!url) co_return std::move(url).error();

  std::string phase_2 = "connecting";
  co_await set_phase(std::move(phase_2));
  auto connector = options_.connector;
  auto connect_url = std::move(url).value();
  using ConnectWake = std::optional<CoreResult<std::shared_ptr<RealtimeSocket>>>;
  auto connect_wait = [](std::shared_ptr<RealtimeConnector> c, core::net::Url u) -> asio::awaitable<ConnectWake> {
    auto r = co_await c->connect(u);
    co_return ConnectWake{std::move(r)};
  }(connector, connect_url);
  auto connect_deadline = [](decltype(sleep) s, std::chrono::milliseconds d) -> asio::awaitable<ConnectWake> {
    co_await s(d);
    co_return std::nullopt;
  }(sleep, timeout);
  auto connected = co_await sync::first_of<ConnectWake>(std::move(connect_wait), std::move(connect_deadline));
  std::shared_ptr<RealtimeSocket> socket;
  for (auto& outcome : connected) {
    if (outcome && *outcome) socket = std::move(**outcome);
  }
  if (!socket) {
    for (auto& outcome : connected) {
      if (outcome) co_return realtime_error("REALTIME_CONNECT_FAILED", "无法建立 Realtime WSS 连接", true);
    }
    co_return realtime_error("REALTIME_CONNECT_TIMEOUT", "建立 Realtime WSS 连接超时", true);
  }

  Inbox inbox(16);
  ConnectionGuard guard{socket, inbox};
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, pump(socket, inbox), asio::detached);

  // Waits for the next frame with a deadline; `timeout_error` when the deadline comes first.
  auto next_frame = [&](std::uint64_t limit, CoreError timeout_error) -> asio::awaitable<CoreResult<ServerFrame>> {
    auto frame_wait = wake_on_frame(inbox, socket, limit);
    auto deadline = wake_after(sleep, timeout, Wake::Kind::timeout);
    auto wakes = co_await sync::first_of<Wake>(std::move(frame_wait), std::move(deadline));
    for (auto& w : wakes) {
      if (w.kind == Wake::Kind::frame) co_return std::move(*w.frame);
    }
    co_return timeout_error;
  };

  std::string phase_3 = "waiting_hello";
  co_await set_phase(std::move(phase_3));
  CoreError hello_timeout = realtime_error("REALTIME_HELLO_TIMEOUT", "等待 Realtime Hello 超时", true);
  auto first = co_await next_frame(kFirstFrameLimit, std::move(hello_timeout));
  if (!first) co_return std::move(first).error();
  if (auto v = check_protocol_version(*first); !v) co_return std::move(v).error();
  auto* hello_frame = std::get_if<server_frame::Hello>(&*first);
  if (!hello_frame) co_return realtime_error("REALTIME_HELLO_REQUIRED", "Realtime 首个业务 Frame 必须是 Hello", false);
  server_frame::Hello hello = *hello_frame;
  // The hello's numbers are the service's to choose, but not without bound.
  hello.max_frame_size = std::min(hello.max_frame_size, kMaxFrameSizeClamp);
  const std::uint64_t heartbeat_s = std::clamp<std::uint64_t>(hello.heartbeat_interval_seconds, 1, kMaxIntervalSeconds);
  const std::uint64_t idle_s = std::clamp<std::uint64_t>(hello.idle_timeout_seconds, 1, kMaxIntervalSeconds);

  auto session = auth_->session_snapshot();
  if (!session) co_return CoreError::authentication("Realtime 握手期间 Session 已经失效");
  if (session->user.id != hello.user_id || session->device.id != hello.device_id) {
    co_return realtime_error("REALTIME_IDENTITY_MISMATCH", "Realtime Hello 与当前账号或设备不匹配", false);
  }
  const RealtimeCursorContext context{environment_.environment_id, environment_.api_origin.serialization(),
                                      hello.user_id, hello.device_id, kProtocolVersion};
  auto store = cursors_;
  const std::uint64_t server_cursor = hello.resume_after_event_id;
  auto work_4 = [store, context, server_cursor]() -> CoreResult<CursorReading> {
    VURU_TRY(reading, store->read_cursor(context));
    if (reading.last_processed_event_id >= server_cursor) return reading;
    // Events up to the server's cursor will not come on this connection: refresh everything.
    if (auto marked = store->mark_all_domains_pending(context, server_cursor); !marked) return std::move(marked).error();
    return store->read_cursor(context);
  };
  auto cursor = co_await on_blocking(std::move(work_4));
  if (!cursor) co_return std::move(cursor).error();

  std::function<void(RealtimeStateSnapshot&)> change_5 = [&](RealtimeStateSnapshot& s) {
    s.phase = "resuming";
    s.connection_id = hello.connection_id;
    s.server_resume_after_event_id = server_cursor;
    s.last_ack_sent_event_id = server_cursor;
    s.last_server_acked_event_id = server_cursor;
    s.local_processed_event_id = cursor->last_processed_event_id;
    s.pending_refresh_domains = cursor->pending_refresh_domains.size();
    s.last_error_code.reset();
    s.message = "正在恢复实时事件游标";
  };
  co_await update_state(std::move(change_5));
  const ClientFrame resume = client_frame::Resume{server_cursor};
  if (auto sent = co_await send_frame(*socket, resume); !sent) co_return sent;

  std::vector<RealtimeBusinessEvent> buffered;
  while (true) {
    CoreError resumed_timeout = realtime_error("REALTIME_RESUMED_TIMEOUT", "等待 Realtime Resumed 超时", true);
    auto frame = co_await next_frame(hello.max_frame_size, std::move(resumed_timeout));
    if (!frame) co_return std::move(frame).error();
    if (auto v = check_protocol_version(*frame); !v) co_return std::move(v).error();
    if (std::holds_alternative<server_frame::Hello>(*frame)) {
      co_return realtime_error("REALTIME_DUPLICATE_HELLO", "Realtime 重复发送 Hello", false);
    }
    if (auto* resumed = std::get_if<server_frame::Resumed>(&*frame)) {
      if (resumed->after_event_id != server_cursor) {
        co_return realtime_error("REALTIME_RESUME_CURSOR_MISMATCH", "Server Resumed 游标与 Hello 游标不一致", false);
      }
      break;
    }
    if (auto* event = std::get_if<server_frame::Event>(&*frame)) {
      if (buffered.size() >= kPreResumeBufferLimit) {
        co_return realtime_error("REALTIME_PRE_RESUME_BUFFER_OVERFLOW", "Resumed 前事件暂存超过安全上限", true);
      }
      buffered.push_back(std::move(event->event));
    } else if (auto* error = std::get_if<server_frame::Error>(&*frame)) {
      co_return realtime_error(error->code, error->message, error->recoverable);
    }
  }

  const Timestamp wall = options_.wall_now ? options_.wall_now() : Timestamp::now_utc();
  std::function<void(RealtimeStateSnapshot&)> change_6 = [&](RealtimeStateSnapshot& s) {
    s.phase = "ready";
    s.connection_id = hello.connection_id;
    s.ready_since_at_ms = unix_time_ms(wall);
    s.reconnect_attempt = 0;
    s.last_error_code.reset();
    s.message = "实时同步已就绪";
  };
  co_await update_state(std::move(change_6));
  if (!cursor->pending_refresh_domains.empty()) broadcast(manager_event::Reconcile{cursor->pending_refresh_domains});

  std::uint64_t last_ack_sent = server_cursor;
  std::uint64_t last_acked = server_cursor;
  std::uint64_t delivered = server_cursor;
  for (auto& event : buffered) {
    delivered = std::max(delivered, event.event_id);
    const std::uint64_t id = event.event_id;
    auto handled = co_await handle_business_event(context, std::move(event));
    if (!handled) co_return handled;
    if (auto acked = co_await acknowledge_event(*socket, last_ack_sent, id, delivered); !acked) co_return acked;
  }

  const auto period = std::chrono::seconds(heartbeat_s);
  auto next_tick = now() + period;
  auto last_frame = now();
  std::mt19937 order_rng(std::random_device{}());
  while (true) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(next_tick - now(), Clock::duration::zero()));
    // The three sources in a rotating order, so none of them starves the others.
    std::vector<asio::awaitable<Wake>> waits;
    const int start = static_cast<int>(order_rng() % 3);
    for (int i = 0; i < 3; ++i) {
      switch ((start + i) % 3) {
        case 0: waits.push_back(wake_on_stop(stop)); break;
        case 1: waits.push_back(wake_after(sleep, wait, Wake::Kind::tick)); break;
        default: waits.push_back(wake_on_frame(inbox, socket, hello.max_frame_size)); break;
      }
    }
    auto wakes = co_await sync::first_of<Wake>(std::move(waits));
    // A frame that arrived together with a tick or a stop is still handled first.
    std::stable_partition(wakes.begin(), wakes.end(), [](const Wake& w) { return w.kind == Wake::Kind::frame; });
    for (auto& w : wakes) {
      if (w.kind == Wake::Kind::stop) {
        co_await socket->close();
        co_return CoreResult<void>{};
      }
      if (w.kind == Wake::Kind::tick) {
        const auto at = now();
        next_tick = at + period;
        const auto silent = std::chrono::duration_cast<std::chrono::seconds>(at - last_frame).count();
        if (static_cast<std::uint64_t>(std::max<std::int64_t>(silent, 0)) >= idle_s) {
          co_return realtime_error("REALTIME_IDLE_TIMEOUT", "Realtime 连接超过空闲超时", true);
        }
        const auto ping_id = new_uuid_v7();
        // A ping that cannot be named ends the connection as a failed send does.
        if (!ping_id) co_return realtime_error("REALTIME_WRITE_FAILED", "系统随机源不可用，无法发送 Realtime Ping", true);
        const ClientFrame ping = client_frame::Ping{ping_id->to_string()};
        if (auto sent = co_await send_frame(*socket, ping); !sent) co_return sent;
        continue;
      }
      if (w.kind != Wake::Kind::frame) continue;
      auto frame = std::move(*w.frame);
      if (!frame) co_return std::move(frame).error();
      last_frame = now();
      if (auto v = check_protocol_version(*frame); !v) co_return std::move(v).error();
      if (std::holds_alternative<server_frame::Hello>(*frame) || std::holds_alternative<server_frame::Resumed>(*frame)) {
        co_return realtime_error("REALTIME_FRAME_ORDER_INVALID", "READY 后收到非法握手 Frame", false);
      }
      if (auto* event = std::get_if<server_frame::Event>(&*frame)) {
        const std::uint64_t id = event->event.event_id;
        delivered = std::max(delivered, id);
        auto handled = co_await handle_business_event(context, std::move(event->event));
        if (!handled) co_return handled;
        if (auto acked = co_await acknowledge_event(*socket, last_ack_sent, id, delivered); !acked) co_return acked;
        const std::uint64_t sent = last_ack_sent;
        std::function<void(RealtimeStateSnapshot&)> change_7 = [sent](RealtimeStateSnapshot& s) { s.last_ack_sent_event_id = sent; };
        co_await update_state(std::move(change_7));
      } else if (auto* acked = std::get_if<server_frame::Acked>(&*frame)) {
        if (acked->event_id < last_acked || acked->event_id > last_ack_sent) {
          co_return realtime_error("REALTIME_ACKED_INVALID", "Server 返回了无效累计 ACK", false);
        }
        last_acked = acked->event_id;
        std::function<void(RealtimeStateSnapshot&)> change_8 = [a = last_acked](RealtimeStateSnapshot& s) { s.last_server_acked_event_id = a; };
        co_await update_state(std::move(change_8));
      } else if (auto* error = std::get_if<server_frame::Error>(&*frame)) {
        co_return realtime_error(error->code, error->message, error->recoverable);
      }
    }
  }
}

}  // namespace vuru::core::realtime
