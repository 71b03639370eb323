/*
 * Accepts WebSocket connections on a loopback port and relays each one over a gRPC stream that a
 * worker has opened and registered. A stream reactor checks the worker's token, logs what arrives
 * and answers the registration; a front coroutine then claims such a stream, sends it the open
 * message, waits for the worker's verdict and copies frames both ways until one side closes. gRPC
 * callbacks run on gRPC's threads and the front on one io_context thread, and they meet in Shared,
 * under its mutex and through the claimed stream's inbox. A stream must have its registration
 * reply queued before it can be claimed, and it serves one front connection at a time.
 */
#include "tests/fake_service/fake_websocket_work.hpp"

#include "agent_tunnel.grpc.pb.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/common/uuid.hpp"
#include "core/net/http_stream.hpp"
#include "core/net/websocket_stream.hpp"
#include "core/sync/bounded_queue.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace http_ops = core::net::http_ops;
namespace websocket_ops = core::net::websocket_ops;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// With this token an awaited operation hands back its error_code in a tuple instead of throwing,
// so each caller below has to look at the code itself.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
using Inbox = core::sync::BoundedQueue<pb::ClientWebSocketMessage>;

// Counts messages, not bytes, and applies to each claimed stream separately.
constexpr std::size_t kInboxCapacity = 4096;
// Bounds the wait for a single message from the worker. Other messages that arrive before the
// verdict on an open restart it.
constexpr std::chrono::seconds kReplyBound{20};

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The template with fresh ids, the path and the times of now.
pb::ServerWebSocketMessage open_from_template(pb::WebSocketOpen open, const std::string& path_and_query) {
  open.set_websocket_id(core::Uuid::v4().value().to_string());
  open.set_request_id(core::Uuid::v4().value().to_string());
  open.set_path_and_query(path_and_query);
  open.set_public_path_and_query(path_and_query);
  // Scheme and address are filled in only where the template leaves them empty, whereas ids, paths
  // and times set in the template are overwritten.
  if (open.public_scheme().empty()) open.set_public_scheme("ws");
  if (open.source_ip().empty()) open.set_source_ip("127.0.0.1");
  // One clock reading serves both fields, so the message shows no delay between receipt and
  // dispatch.
  const std::uint64_t received_at = now_ms();
  open.set_server_received_at_ms(received_at);
  open.set_server_dispatched_at_ms(received_at);
  pb::ServerWebSocketMessage message;
  *message.mutable_websocket_open() = std::move(open);
  return message;
}

}  // namespace

// Picks from `received` in order of arrival, as the two methods below do. Nothing is locked here,
// so call these on a copy from stream() or streams(), or on the logs passed to wait_for's
// predicate.
std::vector<pb::ClientWebSocketClose> WebSocketWorkStreamLog::closes() const {
  std::vector<pb::ClientWebSocketClose> out;
  for (const auto& m : received)
    if (m.has_client_websocket_close()) out.push_back(m.client_websocket_close());
  return out;
}

std::vector<pb::WebSocketOpenFailed> WebSocketWorkStreamLog::open_failures() const {
  std::vector<pb::WebSocketOpenFailed> out;
  for (const auto& m : received)
    if (m.has_websocket_open_failed()) out.push_back(m.websocket_open_failed());
  return out;
}

std::vector<pb::ClientWebSocketFrame> WebSocketWorkStreamLog::frames() const {
  std::vector<pb::ClientWebSocketFrame> out;
  for (const auto& m : received)
    if (m.has_client_websocket_frame()) out.push_back(m.client_websocket_frame());
  return out;
}

// Declared ahead because Shared stores pointers to reactors, while Shared::send, which calls into
// one, is defined after the class.
class StreamReactor;

// State shared by the gRPC side, the front thread and the test. The reactors, the installed
// handler and the thread each hold a shared_ptr, so it can outlive the FakeWebSocketWork that made
// it. `mutex` guards everything from `logs` to `open_template`; `port` is fixed before the thread
// starts.
struct FakeWebSocketWork::Shared : std::enable_shared_from_this<FakeWebSocketWork::Shared> {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // One entry for each stream ever opened, rejected ones included. Entries are not removed, so an
  // index keeps its meaning for the life of this object.
  std::vector<WebSocketWorkStreamLog> logs;
  // Runs parallel to `logs`; an entry turns null once its stream is done.
  std::vector<StreamReactor*> reactors;
  // Holds an entry only while a front connection has claimed that stream. Without one, the
  // worker's messages go to the log alone.
  std::map<std::size_t, Inbox> inboxes;
  std::string bearer;
  // When set, decides instead of `bearer` whether a stream's access token is one the service issued.
  std::function<bool(const std::string&)> accepts_token;
  pb::WebSocketWorkerRegistered registered;
  pb::WebSocketOpen open_template;

  // Declared before the guard and the acceptor, which refer to it, so that it is destroyed after
  // them.
  asio::io_context io;
  // Keeps io.run() from returning when no operation is pending; the destructor resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  // False when the index is unknown or the stream has ended or is finishing. True means queued,
  // not delivered.
  bool send(std::size_t index, const pb::ServerWebSocketMessage& message);
  void notify() { changed.notify_all(); }
};

// One worker stream. gRPC permits a single read and a single write in flight, so the next read
// starts only after `in_` has been dealt with, and outgoing messages wait in `queue_`. The object
// is made with new by the installed handler and deletes itself in OnDone.
class StreamReactor final : public grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage> {
 public:
  StreamReactor(std::shared_ptr<FakeWebSocketWork::Shared> shared, grpc::CallbackServerContext* context)
      : shared_{std::move(shared)} {
    bool authorised = false;
    {
      std::lock_guard lock{shared_->mutex};
      // The log and the reactor are appended under the same lock, so this index names both: the
      // first stream gets 0, the second 1.
      index_ = shared_->logs.size();
      WebSocketWorkStreamLog log;
      for (const auto& [key, value] : context->client_metadata()) {
        log.metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
        const std::string text(value.data(), value.size());
        if (std::string(key.data(), key.size()) != "authorization") continue;
        // "Bearer " has 7 characters, so "Bearer abc" passes "abc" on. The callback runs with the
        // shared mutex held and must not call methods of FakeWebSocketWork that lock it, or it
        // would deadlock.
        if (shared_->accepts_token ? text.starts_with("Bearer ") && shared_->accepts_token(text.substr(7))
                                   : text == "Bearer " + shared_->bearer) {
          authorised = true;
        }
      }
      shared_->logs.push_back(std::move(log));
      shared_->reactors.push_back(this);
    }
    shared_->notify();
    // A rejected stream keeps its log entry, so tests can inspect its metadata, but no read is
    // started and it can therefore never register or be claimed.
    if (!authorised) {
      finish(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid token"));
      return;
    }
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    // A failed read means the worker sends no more. If finish() was called earlier, its status
    // stands and this one is ignored.
    if (!ok) {
      finish(grpc::Status::OK);
      return;
    }
    std::optional<pb::ServerWebSocketMessage> reply;
    std::optional<Inbox> inbox;
    {
      std::lock_guard lock{shared_->mutex};
      WebSocketWorkStreamLog& log = shared_->logs[index_];
      log.received.push_back(in_);
      // Only the first registration is answered. A repeated one is treated like any other message:
      // logged, and passed to the inbox if the stream is claimed.
      if (in_.has_worker_registration() && !log.registration) {
        // `registered` is set once the reply is queued: a front connection that sees it may send
        // a WebSocketOpen, which must come after the reply.
        log.registration = in_.worker_registration();
        pb::ServerWebSocketMessage message;
        *message.mutable_websocket_worker_registered() = shared_->registered;
        // Echoes the worker's own id over whatever set_registration stored; the other fields go
        // out as configured.
        message.mutable_websocket_worker_registered()->set_worker_id(in_.worker_registration().worker_id());
        reply = std::move(message);
      } else if (auto it = shared_->inboxes.find(index_); it != shared_->inboxes.end()) {
        inbox = it->second;
      }
    }
    // The result is dropped on purpose to keep the gRPC callback from waiting. A message the queue
    // does not take is still in the log.
    if (inbox) (void)inbox->try_send(in_);
    if (reply) {
      send(*reply);
      std::lock_guard lock{shared_->mutex};
      shared_->logs[index_].registered = true;
    }
    shared_->notify();
    StartRead(&in_);
  }

  // The front element of `queue_` stays there while it is being written. After sending A, B and C
  // in a row, A is in flight and B and C wait; OnWriteDone then pops A and starts B.
  bool send(const pb::ServerWebSocketMessage& message) {
    std::lock_guard lock{mutex_};
    if (finishing_) return false;
    queue_.push_back(message);
    if (!writing_) start_write_locked();
    return true;
  }

  // The first status wins and later calls do nothing. With a write in flight, Finish is left to
  // OnWriteDone, which first sends what is already queued; new messages are refused from here on.
  void finish(grpc::Status status) {
    std::lock_guard lock{mutex_};
    if (finishing_) return;
    finishing_ = true;
    final_status_ = std::move(status);
    if (!writing_) Finish(final_status_);
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock{mutex_};
    writing_ = false;
    queue_.pop_front();
    // After a failed write the rest cannot be delivered either, so it is discarded and a pending
    // finish can go ahead at once.
    if (!ok) queue_.clear();
    if (!queue_.empty() && ok) {
      start_write_locked();
      return;
    }
    if (finishing_) Finish(final_status_);
  }

  // gRPC's last callback for this stream. The pointer is cleared under the lock so that later
  // lookups find null, and closing the inbox wakes a front coroutine waiting for the worker.
  // Deletion has to be the last step.
  void OnDone() override {
    std::optional<Inbox> inbox;
    {
      std::lock_guard lock{shared_->mutex};
      shared_->logs[index_].ended = true;
      shared_->reactors[index_] = nullptr;
      if (auto it = shared_->inboxes.find(index_); it != shared_->inboxes.end()) inbox = it->second;
    }
    if (inbox) inbox->close();
    shared_->notify();
    delete this;
  }

 private:
  void start_write_locked() {
    writing_ = true;
    // StartWrite needs the message to stay alive and unchanged until OnWriteDone, hence the copy
    // in a member.
    out_ = queue_.front();
    StartWrite(&out_);
  }

  std::shared_ptr<FakeWebSocketWork::Shared> shared_;
  std::size_t index_ = 0;
  pb::ClientWebSocketMessage in_;
  pb::ServerWebSocketMessage out_;
  // Guards the write queue and the finishing state. It is not held together with the shared mutex,
  // so the two have no lock order to observe.
  std::mutex mutex_;
  std::deque<pb::ServerWebSocketMessage> queue_;
  bool writing_ = false;
  bool finishing_ = false;
  grpc::Status final_status_;
};

bool FakeWebSocketWork::Shared::send(std::size_t index, const pb::ServerWebSocketMessage& message) {
  StreamReactor* reactor = nullptr;
  {
    std::lock_guard lock{mutex};
    if (index >= reactors.size()) return false;
    reactor = reactors[index];
  }
  // A reactor leaves the list in OnDone, which cannot run while a write it accepted is pending.
  return reactor != nullptr && reactor->send(message);
}

namespace {

using Shared = FakeWebSocketWork::Shared;

// Claims an idle registered stream for a front connection; none when every stream is busy.
std::optional<std::pair<std::size_t, Inbox>> claim_stream(Shared& shared) {
  // Search and claim happen under one lock, so two connections cannot take the same stream. The
  // lowest suitable index wins: with 0 busy, 1 ended and 2 registered and idle, the result is 2.
  std::lock_guard lock{shared.mutex};
  for (std::size_t i = 0; i < shared.logs.size(); ++i) {
    auto& log = shared.logs[i];
    if (log.registered && !log.busy && !log.ended && shared.reactors[i] != nullptr) {
      log.busy = true;
      // A new queue for each claim keeps leftovers of the previous connection away from this one.
      // The map entry feeds the queue and the returned copy reads from it.
      Inbox inbox{kInboxCapacity};
      shared.inboxes.insert_or_assign(i, inbox);
      return std::pair{i, inbox};
    }
  }
  return std::nullopt;
}

// Makes the stream claimable again. The caller must be done with the inbox, since messages
// arriving after the erase are only logged.
void release_stream(Shared& shared, std::size_t index) {
  {
    std::lock_guard lock{shared.mutex};
    shared.logs[index].busy = false;
    shared.inboxes.erase(index);
  }
  shared.notify();
}

// Waits for whichever comes first, a message or the timer, and cancels the other. Nothing is
// returned both on timeout and when the inbox was closed because the stream ended; callers treat
// the two alike.
asio::awaitable<std::optional<pb::ClientWebSocketMessage>> next_reply(Inbox& inbox, std::chrono::seconds bound) {
  asio::steady_timer timer{co_await asio::this_coro::executor};
  timer.expires_after(bound);
  auto got = co_await (timer.async_wait(as_tuple) || inbox.recv());
  if (got.index() == 0) co_return std::nullopt;
  auto item = std::get<1>(std::move(got));
  if (!item) co_return std::nullopt;
  co_return std::move(*item);
}

pb::ServerWebSocketMessage frame_message(const std::string& websocket_id, pb::FrameType type, std::string payload) {
  pb::ServerWebSocketMessage message;
  auto* frame = message.mutable_server_websocket_frame();
  frame->set_websocket_id(websocket_id);
  frame->set_frame_type(type);
  frame->set_payload(std::move(payload));
  return message;
}

// What the two copying coroutines of one connection share. Both run on the single io thread, so
// the flags need no lock. `ws` is a reference, and the bridge must not outlive the stream in
// serve_front.
struct Bridge {
  Shared* shared;
  std::size_t index = 0;
  std::string websocket_id;
  Inbox inbox;
  core::net::WebSocketStream& ws;
  bool closed_by_worker = false;
  bool closed_by_public = false;
};

// From the public client to the worker.
asio::awaitable<void> public_to_worker(Bridge& b) {
  // Beast calls this from within a read, so the loop below also drives the forwarding of pings and
  // pongs. Close frames are skipped because they surface as the read's error.
  b.ws.control_callback([&b](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) return;
    b.shared->send(b.index, frame_message(b.websocket_id,
                                          kind == websocket::frame_type::ping ? pb::FRAME_TYPE_PING : pb::FRAME_TYPE_PONG,
                                          std::string(payload)));
  });
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await websocket_ops::async_read(b.ws, buffer, as_tuple);
    (void)n;
    if (ec) {
      // The read also fails when worker_to_public closes the connection. The worker asked for that
      // close and gets no notice of it.
      if (b.closed_by_worker) co_return;
      pb::ServerWebSocketMessage message;
      auto* close = message.mutable_server_websocket_close();
      close->set_websocket_id(b.websocket_id);
      if (ec == websocket::error::closed) {
        close->set_close_code(b.ws.reason().code);
        close->set_close_reason(std::string(b.ws.reason().reason.data(), b.ws.reason().reason.size()));
      } else {
        // No close frame arrived, so there is no code to pass on; 1006 is what RFC 6455 reserves
        // for a connection that ended abnormally.
        close->set_close_code(1006);
      }
      b.closed_by_public = true;
      b.shared->send(b.index, message);
      co_return;
    }
    // A read completes with a whole message, so one the client sent in several fragments reaches
    // the worker as a single frame.
    b.shared->send(b.index, frame_message(b.websocket_id, b.ws.got_text() ? pb::FRAME_TYPE_TEXT : pb::FRAME_TYPE_BINARY,
                                          beast::buffers_to_string(buffer.data())));
  }
}

// From the worker to the public client; ends with the worker's close notice.
asio::awaitable<void> worker_to_public(Bridge& b) {
  for (;;) {
    auto item = co_await b.inbox.recv();
    // The inbox was closed: the worker's stream is gone and nothing more can come.
    if (!item) co_return;
    if (item->has_client_websocket_close()) {
      const auto& close = item->client_websocket_close();
      if (b.closed_by_public) co_return;
      // Must be set before the close starts, because the close makes the pending read in
      // public_to_worker fail, and that coroutine checks the flag.
      b.closed_by_worker = true;
      websocket::close_reason reason{static_cast<websocket::close_code>(close.close_code()), close.close_reason()};
      asio::steady_timer wait{b.ws.get_executor()};
      // Limits the closing handshake to two seconds, so a client that never answers the close
      // frame cannot hold the worker's stream.
      wait.expires_after(std::chrono::seconds{2});
      (void)co_await (websocket_ops::async_close(b.ws, reason, as_tuple) || wait.async_wait(as_tuple));
      co_return;
    }
    if (!item->has_client_websocket_frame()) continue;
    const auto& frame = item->client_websocket_frame();
    boost::system::error_code ec;
    switch (frame.frame_type()) {
      case pb::FRAME_TYPE_TEXT:
      case pb::FRAME_TYPE_BINARY:
        // The text flag applies to the message written next, so it is set anew for each data
        // frame.
        b.ws.text(frame.frame_type() == pb::FRAME_TYPE_TEXT);
        std::tie(ec, std::ignore) = co_await websocket_ops::async_write(b.ws, asio::buffer(frame.payload()), as_tuple);
        break;
      case pb::FRAME_TYPE_PING: {
        const websocket::ping_data data(frame.payload().data(), frame.payload().size());
        std::tie(ec) = co_await websocket_ops::async_ping(b.ws, data, as_tuple);
        break;
      }
      case pb::FRAME_TYPE_PONG: {
        const websocket::ping_data data(frame.payload().data(), frame.payload().size());
        std::tie(ec) = co_await websocket_ops::async_pong(b.ws, data, as_tuple);
        break;
      }
      default: break;
    }
    if (ec) co_return;
  }
}

// Serves one front connection from the HTTP request to the release of its stream. The refusals
// (400, 503, 502) are plain HTTP responses and are possible only until `stream` is moved into the
// WebSocket.
asio::awaitable<void> serve_front(Shared* shared, tcp::socket socket) {
  core::net::AnyTcpStream stream{beast::tcp_stream{std::move(socket)}};
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  auto [read_ec, read_n] = co_await http_ops::async_read(stream, buffer, parser, as_tuple);
  (void)read_n;
  if (read_ec) co_return;
  const http::request<http::string_body> request = parser.release();
  const auto refuse = [&](http::status status, std::string body) -> asio::awaitable<void> {
    http::response<http::string_body> response{status, 11};
    response.body() = std::move(body);
    response.prepare_payload();
    (void)co_await http_ops::async_write(stream, response, as_tuple);
  };
  if (!websocket::is_upgrade(request)) co_return co_await refuse(http::status::bad_request, "not an upgrade");
  auto claimed = claim_stream(*shared);
  if (!claimed) co_return co_await refuse(http::status::service_unavailable, "no idle worker");
  auto [index, inbox] = std::move(*claimed);

  pb::WebSocketOpen templ;
  {
    // Copied under the lock, since the test may replace the template while connections are served.
    std::lock_guard lock{shared->mutex};
    templ = shared->open_template;
  }
  pb::ServerWebSocketMessage open_message =
      open_from_template(std::move(templ), std::string(request.target().data(), request.target().size()));
  pb::WebSocketOpen& open = *open_message.mutable_websocket_open();
  // Request headers are appended after any the template carries, and a name that occurs twice
  // gives two entries.
  for (const auto& field : request) {
    auto* header = open.add_headers();
    header->set_name(std::string(field.name_string().data(), field.name_string().size()));
    header->set_value(std::string(field.value().data(), field.value().size()));
  }
  const std::string websocket_id = open.websocket_id();
  // The result is not checked: if the message could not be queued, the wait below ends without a
  // reply and the client gets the 502.
  shared->send(index, open_message);

  std::optional<pb::ClientWebSocketMessage> reply;
  // Skips anything that is not a verdict on the open.
  for (;;) {
    reply = co_await next_reply(inbox, kReplyBound);
    if (!reply || reply->has_websocket_opened() || reply->has_websocket_open_failed()) break;
  }
  // The stream is released before the response is written, so a slow client does not keep it busy.
  // The body is the worker's error code, or NO_REPLY when the wait ended without a message.
  if (!reply || reply->has_websocket_open_failed()) {
    release_stream(*shared, index);
    const std::string code = reply ? reply->websocket_open_failed().error_code() : std::string("NO_REPLY");
    co_return co_await refuse(http::status::bad_gateway, code);
  }

  core::net::WebSocketStream ws{std::move(stream)};
  const pb::WebSocketOpened opened = reply->websocket_opened();
  // Adds the headers the worker chose to the 101 response. This must be set before the accept,
  // which builds that response.
  ws.set_option(websocket::stream_base::decorator([opened](websocket::response_type& response) {
    for (const auto& header : opened.headers()) response.insert(header.name(), header.value());
  }));
  // 64 * 1024 * 1024 is 67108864 bytes (64 MiB), above Beast's default limit of 16 MiB, so larger
  // messages reach the worker too.
  ws.read_message_max(64 * 1024 * 1024);
  websocket_ops::UpgradeRequest upgrade;
  // The request has already been read off the socket, so the accept is given its headers instead
  // of reading them itself.
  upgrade.base() = request.base();
  auto [accept_ec] = co_await websocket_ops::async_accept(ws, &upgrade, as_tuple);
  if (!accept_ec) {
    Bridge bridge{shared, index, websocket_id, inbox, ws};
    (void)co_await (public_to_worker(bridge) || worker_to_public(bridge));
    // After a public close the worker answers with its close notice; take it before the stream
    // serves the next connection.
    if (bridge.closed_by_public) {
      for (;;) {
        // Frames the worker sent before its close notice are thrown away here, and each one
        // restarts the five seconds.
        auto late = co_await next_reply(inbox, std::chrono::seconds{5});
        if (!late || late->has_client_websocket_close()) break;
      }
    }
  }
  release_stream(*shared, index);
}

// The front's coroutines run on `shared->io`, which Shared owns, so they hold Shared by pointer: a
// frame left suspended when the io_context stops would otherwise keep Shared (and so the io_context
// that owns the frame) alive for good.
asio::awaitable<void> accept_loop(Shared* shared) {
  for (;;) {
    auto [ec, socket] = co_await shared->acceptor.async_accept(as_tuple);
    // Any accept error ends the loop, including the one caused by closing the acceptor.
    if (ec) co_return;
    asio::co_spawn(shared->io, serve_front(shared, std::move(socket)), asio::detached);
  }
}

}  // namespace

// Port 0 lets the system pick a free one; front_port() tells which.
FakeWebSocketWork::FakeWebSocketWork() : FakeWebSocketWork(0) {}

// Sets the default registration reply, then opens the listener. The socket is already listening
// when the constructor returns, so a test may connect straight away. Boost.Asio throws if the port
// cannot be bound.
FakeWebSocketWork::FakeWebSocketWork(std::uint16_t front_port) : shared_{std::make_shared<Shared>()} {
  pb::WebSocketWorkerRegistered& r = shared_->registered;
  r.set_open_timeout_seconds(10);
  r.set_idle_timeout_seconds(300);
  r.set_max_frame_size(1024 * 1024);
  r.set_max_buffer_size(4 * 1024 * 1024);
  r.set_inspector_enabled(true);
  r.set_inspector_max_frame_records(100);
  r.set_inspector_max_memory_bytes(8 * 1024 * 1024);

  const tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), front_port};
  shared_->acceptor.open(endpoint.protocol());
  // Has to precede bind to take effect. It lets a fixed port be bound again while old connections
  // on it linger in TIME_WAIT.
  shared_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  shared_->acceptor.bind(endpoint);
  shared_->acceptor.listen();
  shared_->port = shared_->acceptor.local_endpoint().port();
  asio::co_spawn(shared_->io, accept_loop(shared_.get()), asio::detached);
  // Started last, when everything the coroutines touch is in place.
  shared_->thread = std::thread{[shared = shared_] { shared->io.run(); }};
}

FakeWebSocketWork::~FakeWebSocketWork() {
  std::vector<StreamReactor*> open;
  {
    std::lock_guard lock{shared_->mutex};
    // The pointers are copied so that finish() is called without the shared mutex.
    open = shared_->reactors;
  }
  for (auto* reactor : open)
    if (reactor != nullptr) reactor->finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "fake service stopped"));
  // Posted so that the acceptor is closed on the thread that uses it. The join that follows is
  // required, because destroying a joinable std::thread terminates the program.
  asio::post(shared_->io, [shared = shared_] {
    boost::system::error_code ignored;
    shared->acceptor.close(ignored);
    shared->work.reset();
    shared->io.stop();
  });
  if (shared_->thread.joinable()) shared_->thread.join();
}

void FakeWebSocketWork::install(FakeTunnel& tunnel, std::string bearer_token) {
  {
    std::lock_guard lock{shared_->mutex};
    shared_->bearer = std::move(bearer_token);
  }
  // The handler captures the shared state rather than `this`, so the tunnel may keep it after this
  // object is gone. `bearer` counts only while no accepts_token is stored.
  tunnel.set_websocket_work_handler([shared = shared_](grpc::CallbackServerContext* context) {
    return new StreamReactor(shared, context);
  });
}

void FakeWebSocketWork::install(FakeTunnel& tunnel, std::function<bool(const std::string&)> accepts_token) {
  {
    std::lock_guard lock{shared_->mutex};
    shared_->accepts_token = std::move(accepts_token);
  }
  tunnel.set_websocket_work_handler([shared = shared_](grpc::CallbackServerContext* context) {
    return new StreamReactor(shared, context);
  });
}

// Takes effect for workers that register afterwards; replies already sent are not repeated.
void FakeWebSocketWork::set_registration(pb::WebSocketWorkerRegistered registered) {
  std::lock_guard lock{shared_->mutex};
  shared_->registered = std::move(registered);
}

void FakeWebSocketWork::set_open_template(pb::WebSocketOpen open) {
  std::lock_guard lock{shared_->mutex};
  shared_->open_template = std::move(open);
}

// Builds an open message for a test that plays the public side itself through send(). Each call
// yields new ids. Replies on a stream no front connection has claimed appear only in its log.
pb::ServerWebSocketMessage FakeWebSocketWork::open_message(const std::string& path_and_query) const {
  pb::WebSocketOpen templ;
  {
    std::lock_guard lock{shared_->mutex};
    templ = shared_->open_template;
  }
  return open_from_template(std::move(templ), path_and_query);
}

std::uint16_t FakeWebSocketWork::front_port() const { return shared_->port; }

bool FakeWebSocketWork::send(std::size_t index, const pb::ServerWebSocketMessage& message) {
  return shared_->send(index, message);
}

// Does nothing for an unknown index or a stream that has already ended.
void FakeWebSocketWork::finish(std::size_t index, grpc::Status status) {
  StreamReactor* reactor = nullptr;
  {
    std::lock_guard lock{shared_->mutex};
    if (index < shared_->reactors.size()) reactor = shared_->reactors[index];
  }
  if (reactor != nullptr) reactor->finish(std::move(status));
}

std::size_t FakeWebSocketWork::stream_count() const {
  std::lock_guard lock{shared_->mutex};
  return shared_->logs.size();
}

WebSocketWorkStreamLog FakeWebSocketWork::stream(std::size_t index) const {
  std::lock_guard lock{shared_->mutex};
  // A snapshot that later traffic does not change. An index without a stream throws
  // std::out_of_range.
  return shared_->logs.at(index);
}

std::vector<WebSocketWorkStreamLog> FakeWebSocketWork::streams() const {
  std::lock_guard lock{shared_->mutex};
  return shared_->logs;
}

// Tests the condition at once and again after each notification, and returns false if it still
// does not hold when the time is up. `ready` runs with the mutex held, so it must use the logs it
// is given and not call stream(), send() or other locking methods.
bool FakeWebSocketWork::wait_for(const std::function<bool(const std::vector<WebSocketWorkStreamLog>&)>& ready,
                                 std::chrono::milliseconds within) const {
  std::unique_lock lock{shared_->mutex};
  return shared_->changed.wait_for(lock, within, [&] { return ready(shared_->logs); });
}

}  // namespace vuru::test
