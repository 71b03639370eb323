/*
 * Issues connection tickets over REST, accepts TCP connections on a loopback listener, checks the
 * ticket of each upgrade and hands the WebSocket to the test's script. One thread accepts and each
 * connection has its own thread of blocking I/O, so a script reads as straight-line code. The
 * ticket responder, the accept loop and the handlers meet in one shared state under its mutex. The
 * connect URL carries the bound port, so the listener is set up before the responder that quotes
 * it. On destruction the accept thread is joined before the handlers, so no new handler can
 * appear.
 */
#include "tests/fake_service/fake_realtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/common/timestamp.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

std::string iso_in_a_minute() {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::minutes(1));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// Adapts a Beast WebSocket stream, over plain TCP or TLS, to the blocking interface of scripts by
// turning error codes into false or none. It only borrows the stream, which must outlive it.
template <class Ws>
class WsConnection final : public FakeRealtime::Connection {
 public:
  explicit WsConnection(Ws& ws) : ws_(ws) {}
  bool send_text(const std::string& text) override {
    boost::system::error_code ec;
    // The text or binary mode sticks to the stream for later writes, so both senders set it each
    // time.
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
    return !ec;
  }
  bool send_binary(const std::string& bytes) override {
    boost::system::error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), ec);
    return !ec;
  }
  bool send_ping(const std::string& payload) override {
    boost::system::error_code ec;
    ws_.ping(websocket::ping_data(payload.c_str()), ec);
    return !ec;
  }
  std::optional<std::string> read_text() override {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    // Beast answers a client's pings only while a read is running, so a script that stops reading
    // also stops answering them.
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  void close() override {
    boost::system::error_code ec;
    // Sends the close frame and then blocks until the client's own close frame arrives or the
    // connection fails.
    ws_.close(websocket::close_code::normal, ec);
  }
  void drop() override {
    boost::system::error_code ec;
    // The lowest layer is the TCP socket even under TLS, so the client sees neither a WebSocket
    // close frame nor a TLS close notification.
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
  }

 private:
  Ws& ws_;
};

}  // namespace

// What the REST responder, the accept thread and the connection handlers share, kept alive by the
// shared pointers they hold. The mutex guards the script, tickets, frames, sockets, handlers and
// upgrade count; port and tls are set before the accept thread starts and stay unchanged. The
// io_context is never run, since every operation on it is a blocking one.
struct FakeRealtime::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex mutex;
  Script script;
  std::vector<std::string> tickets;
  std::vector<std::string> frames;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> handlers;
  std::size_t upgrades = 0;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::uint16_t port = 0;
  std::optional<ssl::context> tls;

  void handle(std::shared_ptr<tcp::socket> socket, std::size_t index) {
    // The same object goes in twice, as the stream to read from and as the one to give away.
    // std::move alone moves nothing, so the request can still be read, or refused, before serve()
    // builds the WebSocket from it.
    if (!tls) return serve(*socket, std::move(*socket), index);
    ssl::stream<tcp::socket> stream(std::move(*socket), *tls);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    serve(stream, std::move(stream), index);
  }

  // Reads the upgrade request on `transport`, then moves it into the WebSocket.
  template <class Transport>
  void serve(Transport& transport, Transport&& owned, std::size_t index) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    boost::system::error_code ec;
    beast::http::read(transport, buffer, request, ec);
    if (ec) return;
    const std::string target(request.target());
    const auto q = target.find("?ticket=");
    // "?ticket=" has 8 characters, so "/v1/connect?ticket=tk-1" yields "tk-1". Everything after
    // the "=" counts as the ticket, so a further query parameter would make it unknown. A missing
    // ticket gives an empty string, which matches none because issued ones start with "tk-".
    const std::string ticket = q == std::string::npos ? "" : target.substr(q + 8);
    bool known = false;
    {
      std::lock_guard lock(mutex);
      for (const auto& t : tickets) known = known || t == ticket;
    }
    // The upgrade is refused with a plain HTTP 401 while the transport is still unmoved. A known
    // ticket is not removed from the list, so it can be presented again.
    if (target.substr(0, target.find('?')) != "/v1/connect" || !known) {
      beast::http::response<beast::http::string_body> refusal{beast::http::status::unauthorized, request.version()};
      refusal.body() = "unknown ticket";
      refusal.prepare_payload();
      beast::http::write(transport, refusal, ec);
      return;
    }
    websocket::stream<Transport> ws(std::move(owned));
    // Messages up to 64 MiB (67108864 bytes) are accepted; a larger one fails the read, which ends
    // the connection for the script.
    ws.read_message_max(64 * 1024 * 1024);
    ws.accept(request, ec);
    if (ec) return;
    Script run;
    {
      // The script is copied under the lock and run without it: read_text() takes the same mutex
      // to record frames, so running it locked would deadlock. A later set_script() therefore
      // affects later upgrades only.
      std::lock_guard lock(mutex);
      ++upgrades;
      run = script;
    }
    // Wraps the connection so that whatever a script reads, and whatever the drain loop reads
    // after it, also lands in the shared frames list.
    struct Recording final : Connection {
      Recording(Connection& inner, State& state) : inner_(inner), state_(state) {}
      bool send_text(const std::string& t) override { return inner_.send_text(t); }
      bool send_binary(const std::string& b) override { return inner_.send_binary(b); }
      bool send_ping(const std::string& p) override { return inner_.send_ping(p); }
      std::optional<std::string> read_text() override {
        auto text = inner_.read_text();
        if (text) {
          std::lock_guard lock(state_.mutex);
          state_.frames.push_back(*text);
        }
        return text;
      }
      void close() override { inner_.close(); }
      void drop() override { inner_.drop(); }
      Connection& inner_;
      State& state_;
    };
    WsConnection<websocket::stream<Transport>> inner(ws);
    Recording connection(inner, *this);
    if (run) run(connection, index);
    // Wait for the client to finish: read until the connection ends.
    while (connection.read_text()) {
    }
  }
};

FakeRealtime::FakeRealtime(FakeService& service, std::string user_id, std::string device_id, bool tls,
                           std::uint16_t port)
    : state_(std::make_shared<State>()), tls_(tls), user_id_(std::move(user_id)), device_id_(std::move(device_id)) {
  if (tls_) {
    auto& context = state_->tls.emplace(ssl::context::tls_server);
    const auto& leaf = service.ca().localhost();
    context.use_certificate_chain(asio::buffer(leaf.certificate_pem));
    context.use_private_key(asio::buffer(leaf.private_key_pem), ssl::context::pem);
  }
  auto& acceptor = state_->acceptor;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  // Lets a listener bind a given port again while connections of an earlier one still linger in
  // TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // Read back from the socket because a requested port of 0 is replaced by the one the OS picked.
  state_->port = acceptor.local_endpoint().port();
  const std::string url = connect_url();
  // The responder and the accept thread capture shared pointers rather than `this`, so a ticket
  // request that arrives after this object is gone still finds valid state.
  auto state = state_;
  auto tickets = tickets_;
  service.rest().respond({"POST", std::string(kTicketPath)}, [state, tickets, url](const FakeRequest&) {
    const std::string ticket = "tk-" + new_fake_id();
    {
      std::lock_guard lock(state->mutex);
      state->tickets.push_back(ticket);
    }
    ++*tickets;
    return FakeAnswer::json(R"({"ticket":")" + ticket + R"(","connect_url":")" + url +
                            R"(","protocol_version":1,"expires_at":")" + iso_in_a_minute() + R"("})");
  });
  state_->accept_thread = std::thread([state] {
    std::size_t index = 0;
    while (!state->stopping) {
      auto socket = std::make_shared<tcp::socket>(state->io);
      boost::system::error_code ec;
      state->acceptor.accept(*socket, ec);
      if (ec || state->stopping) break;
      std::lock_guard lock(state->mutex);
      state->sockets.push_back(socket);
      // The index counts accepted TCP connections from 0, so a connection whose handshake or
      // upgrade fails uses one up too, while the upgrade count does not move.
      state->handlers.emplace_back([state, socket, i = index++] { state->handle(socket, i); });
    }
  });
}

FakeRealtime::~FakeRealtime() {
  state_->stopping = true;
  boost::system::error_code ec;
  // Wakes the blocked accept, which then sees the stop.
  {
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), state_->port), ec);
  }
  std::vector<std::thread> handlers;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& s : state_->sockets) {
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
    handlers = std::move(state_->handlers);
  }
  // Joined without the lock, because the accept loop needs the mutex to register a connection it
  // has just taken.
  if (state_->accept_thread.joinable()) state_->accept_thread.join();
  state_->acceptor.close(ec);
  {
    // Second pass for a connection accepted between the first pass and the join: its socket and
    // handler were registered after the lists were first visited.
    std::lock_guard lock(state_->mutex);
    for (auto& s : state_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    for (auto& h : state_->handlers) handlers.push_back(std::move(h));
  }
  // The mutex is free here, since handlers still take it to record frames while they finish.
  for (auto& h : handlers)
    if (h.joinable()) h.join();
}

std::string FakeRealtime::connect_url() const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(state_->port) + "/v1/connect";
}

void FakeRealtime::set_script(Script script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

std::size_t FakeRealtime::upgrades() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrades;
}

std::vector<std::string> FakeRealtime::client_frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

// The user and device ids go into the JSON as they are, so they must contain nothing that needs
// escaping.
std::string FakeRealtime::hello(std::uint64_t resume_after, std::uint64_t max_frame_size, std::uint64_t heartbeat,
                                std::uint64_t idle) const {
  return R"({"type":"hello","protocol_version":1,"connection_id":")" + new_fake_id() + R"(","user_id":")" + user_id_ +
         R"(","device_id":")" + device_id_ + R"(","resume_after_event_id":)" + std::to_string(resume_after) +
         R"(,"heartbeat_interval_seconds":)" + std::to_string(heartbeat) + R"(,"idle_timeout_seconds":)" +
         std::to_string(idle) + R"(,"max_frame_size":)" + std::to_string(max_frame_size) +
         R"(,"server_time":"2026-01-01T00:00:00Z"})";
}

std::string FakeRealtime::resumed(std::uint64_t after) {
  return R"({"type":"resumed","protocol_version":1,"after_event_id":)" + std::to_string(after) + "}";
}

std::string FakeRealtime::event(std::uint64_t event_id, std::string_view type) {
  char message_id[40];
  // The event id fills the last group as 12 hex digits, so 255 ends in "0000000000ff" and the same
  // event has the same message id each time it is sent. The 36 characters and the terminator fit
  // the buffer; ids of 48 bits or fewer keep that length.
  std::snprintf(message_id, sizeof message_id, "0190a1b2-c3d4-7e5f-8a6b-%012llx",
                static_cast<unsigned long long>(event_id));
  return R"({"type":"event","protocol_version":1,"event":{"event_id":)" + std::to_string(event_id) +
         R"(,"message_id":")" + message_id + R"(","event_type":")" + std::string(type) +
         R"(","aggregate_type":"webhook_inbox","payload":{},"occurred_at":"2026-01-01T00:00:00Z","expires_at":"2026-01-02T00:00:00Z"}})";
}

std::string FakeRealtime::acked(std::uint64_t event_id) {
  return R"({"type":"acked","protocol_version":1,"event_id":)" + std::to_string(event_id) + "}";
}

// Text that is not JSON, or not an object, yields none like any other frame. A ping without a
// request id is answered with a null one.
std::optional<std::string> FakeRealtime::pong_for(std::string_view client_frame) {
  boost::system::error_code ec;
  const auto frame = boost::json::parse(client_frame, ec);
  if (ec || !frame.is_object()) return std::nullopt;
  const auto* type = frame.as_object().if_contains("type");
  if (type == nullptr || *type != "ping") return std::nullopt;
  const auto* request_id = frame.as_object().if_contains("request_id");
  const auto server_time = core::Timestamp::now_utc().format_rfc3339();
  return boost::json::serialize(boost::json::object{
      {"type", "pong"},
      {"protocol_version", 1},
      {"request_id", request_id != nullptr ? *request_id : boost::json::value(nullptr)},
      {"server_time", server_time ? *server_time : std::string()}});
}

void FakeRealtime::serve_pings(Connection& c) {
  while (auto frame = c.read_text()) {
    if (auto pong = pong_for(*frame); pong && !c.send_text(*pong)) return;
  }
}

// The cursor is read when a connection starts and moves only on an ack, so an unacked event is
// sent again on the next connection. With the cursor at 2, `last` 5 and `drop_after` 4, the first
// connection sends 3 and 4 and drops; the next says hello at 4 and sends 5. The script uses
// `this`, which the destructor keeps valid by joining the handlers.
void FakeRealtime::stream_events(std::uint64_t last, std::optional<std::uint64_t> drop_after) {
  auto cursor = cursor_;
  set_script([this, cursor, last, drop_after](Connection& c, std::size_t index) {
    const std::uint64_t start = cursor->load();
    if (!c.send_text(hello(start))) return;
    // The resume frame; pings before it are skipped.
    while (true) {
      auto frame = c.read_text();
      if (!frame) return;
      if (frame->find("\"resume\"") != std::string::npos) break;
    }
    if (!c.send_text(resumed(start))) return;
    for (std::uint64_t id = start + 1; id <= last; ++id) {
      if (!c.send_text(event(id))) return;
      while (true) {
        auto frame = c.read_text();
        if (!frame) return;
        // Matched as exact text, so the client must write these keys in this order without spaces.
        // The closing brace keeps an ack for 12 from passing as one for 1. Other frames, pings
        // included, are skipped unanswered.
        const std::string ack = R"("type":"ack","protocol_version":1,"event_id":)" + std::to_string(id) + "}";
        if (frame->find(ack) != std::string::npos) break;
      }
      cursor->store(id);
      if (drop_after && index == 0 && id == *drop_after) {
        c.drop();
        return;
      }
    }
  });
}

}  // namespace vuru::test
