#include "core/tunnel_ws/local_connection.hpp"
#include "core/tunnel_ws/adopt_websocket.hpp"
#include "core/net/websocket_stream.hpp"

#include "agent_tunnel.pb.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <variant>

#include "core/api/web_pki_roots.hpp"
#include "core/sync/earliest.hpp"
#include "core/tunnel_common/local_connect.hpp"
#include "core/tunnel_ws/close_code_passage.hpp"
#include "core/tunnel_ws/close_rules.hpp"
#include "core/tunnel_ws/strand_queue.hpp"
#include "core/tunnel_ws/text_util.hpp"

namespace vuru::core::tunnel_ws {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// Items the reader may hold ahead of the relay: one data message and the control frames that
// arrived around it. While they are queued the connection reads no more from the target; the
// control frames already in the library's read buffer then still join the queue past this.
constexpr std::size_t kPendingItems = 32;
// A client masks what it writes in a buffer of this size, one socket write per buffer: large
// enough that a 64 KiB message goes out in one write instead of sixteen.
constexpr std::size_t kWriteBufferBytes = 64 * 1024 + 16;

using Ws = core::net::WebSocketStream;
namespace ws_ops = core::net::websocket_ops;

// How a Close's wait for the peer's answer ended.
struct CloseAnswered {
  boost::system::error_code ec;
};
struct CloseAnswerWaitOver {};

// How the write of a Close frame ended, for the send_close waiting on it: settled once, by the
// frame going out or by the close ending first. Used on the connection's strand.
class CloseWritten {
 public:
  explicit CloseWritten(const asio::any_io_executor& executor)
      : ready_{executor, asio::steady_timer::time_point::max()} {}

  void settle(Result<void, std::string> outcome) {
    if (outcome_) return;
    outcome_ = std::move(outcome);
    ready_.cancel();
  }

  // Ends when settled, or when the caller's wait is cancelled (nothing then says how it went).
  asio::awaitable<Result<void, std::string>> wait() {
    if (!outcome_) (void)co_await ready_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!outcome_) co_return std::string("the wait for the Close frame's write was cancelled");
    co_return *outcome_;
  }

 private:
  asio::steady_timer ready_;
  std::optional<Result<void, std::string>> outcome_;
};
// The open deadline passed before the target was reached.
struct OpenTimedOut {};

std::string error_text(const boost::system::error_code& ec) {
  return std::string(ec.category().name()) + ": " + ec.message();
}

LocalReadFailure read_failure_kind(const boost::system::error_code& ec) {
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    return LocalReadFailure::too_large;
  }
  if (ec == websocket::error::bad_frame_payload) return LocalReadFailure::bad_utf8;
  if (ec == websocket::condition::protocol_violation) return LocalReadFailure::protocol;
  return LocalReadFailure::other;
}

// A Close code the library refuses in a received frame: every code a Close frame may not carry.
bool is_refused_code(std::uint16_t code) noexcept { return sendable_close_code(code) != code; }

bool is_plain_end(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated;
}

ssl::context make_tls_context(bool verify) {
  ssl::context context{ssl::context::tls_client};
  // TLS 1.2 and 1.3 only.
  if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_3_VERSION) != 1) {
    std::fprintf(stderr, "the TLS provider must support TLS 1.2 and TLS 1.3\n");
    std::abort();
  }
  if (verify) {
    const std::string_view roots = api::web_pki_roots_pem();
    boost::system::error_code ec;
    context.add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
    context.set_verify_mode(ssl::verify_peer);
  } else {
    // Any certificate is accepted; the handshake signatures are still checked by the TLS library.
    context.set_verify_mode(ssl::verify_none);
  }
  return context;
}

}  // namespace

namespace forwarder {

ssl::context& verified_tls_client_config() {
  static ssl::context context = make_tls_context(true);
  return context;
}

ssl::context& unverified_tls_client_config() {
  static ssl::context context = make_tls_context(false);
  return context;
}

}  // namespace forwarder

namespace {

class BeastLocalWebSocket final : public LocalWebSocket {
 public:
  struct Shared {
    Shared(Ws stream, std::shared_ptr<CloseCodePassage> close_codes)
        : ws{std::move(stream)}, items{ws.get_executor(), kPendingItems}, close_codes{std::move(close_codes)} {}
    Ws ws;
    StrandQueue<LocalItem> items;
    std::shared_ptr<CloseCodePassage> close_codes;  // installed on the stream
    std::uint64_t max_buffer_size = 0;
    std::size_t max_message_bytes = 0;
    bool closed = false;
    bool close_received = false;  // the peer's Close frame arrived (its teardown may still fail)
    bool is_closing = false;      // a Close of ours was sent: its answer wait owns the socket
    bool is_dropped = false;
    std::chrono::nanoseconds close_answer_wait = kCloseAnswerWait;
  };

  // `close_codes`: the filter the stream carries, or null to install one now (the upgrade is done).
  BeastLocalWebSocket(Ws ws, std::uint64_t max_buffer_size, std::shared_ptr<CloseCodePassage> close_codes)
      : shared_{std::make_shared<Shared>(std::move(ws), std::move(close_codes))} {
    if (!shared_->close_codes) {
      shared_->close_codes = std::make_shared<CloseCodePassage>(false);
      shared_->ws.next_layer().filter_bytes(shared_->close_codes);
    }
    shared_->max_buffer_size = max_buffer_size;
    // The read loop applies the stream's message limit itself: the library would fail the
    // connection with a Close of its own, without a reason, on a message over it.
    const std::size_t limit = shared_->ws.read_message_max();
    shared_->max_message_bytes = limit == 0 ? std::numeric_limits<std::size_t>::max() : limit;
    shared_->ws.read_message_max(0);
    std::weak_ptr<Shared> weak = shared_;
    shared_->ws.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      const auto shared = weak.lock();
      if (!shared) return;
      if (kind == websocket::frame_type::close) {
        shared->close_received = true;
        return;
      }
      LocalItem item;
      item.kind = LocalItem::Kind::message;
      item.message = kind == websocket::frame_type::ping ? LocalMessageKind::ping : LocalMessageKind::pong;
      item.payload = std::string(payload);
      // The library calls this inside a read and cannot wait: the item always joins the queue,
      // and a full queue holds back the next read from the target instead.
      (void)shared->items.push_over(std::move(item));
    });
    shared_->ws.next_layer().hold_reads_while([weak] {
      const auto shared = weak.lock();
      // Once dropped, nobody takes the items: reads go on, for the answer to a Close in flight.
      return shared && !shared->is_dropped && shared->items.is_full();
    });
    shared_->items.notify_on_room([weak] {
      if (const auto shared = weak.lock()) shared->ws.next_layer().resume_reads();
    });
    asio::co_spawn(shared_->ws.get_executor(), read_loop(shared_), asio::detached);
  }

  ~BeastLocalWebSocket() override { drop(); }

  void drop() noexcept override {
    if (shared_->is_dropped) return;
    shared_->is_dropped = true;
    shared_->items.close();
    // A Close in flight keeps the socket for the peer's answer; its wait drops it then.
    if (shared_->is_closing) {
      shared_->ws.next_layer().resume_reads();
    } else {
      close_socket(*shared_);
    }
  }

  asio::awaitable<LocalItem> next() override {
    auto item = co_await shared_->items.recv();
    if (!item) co_return LocalItem{};
    co_return std::move(*item);
  }

  std::optional<LocalItem> try_take() override {
    auto item = shared_->items.try_take();
    if (!item) return std::nullopt;
    return std::move(*item);
  }

  void notify_on_arrival(std::function<void()> on_arrival) override {
    shared_->items.notify_on_arrival(std::move(on_arrival));
  }

  asio::awaitable<Result<void, std::string>> send(LocalMessageKind kind, std::string payload) override {
    Ws& ws = shared_->ws;
    if (payload.size() > shared_->max_buffer_size) co_return std::string("write buffer full");
    boost::system::error_code ec;
    switch (kind) {
      case LocalMessageKind::text:
      case LocalMessageKind::binary: {
        ws.text(kind == LocalMessageKind::text);
        std::tie(ec, std::ignore) = co_await ws_ops::async_write(ws, asio::buffer(payload), as_tuple);
        break;
      }
      case LocalMessageKind::ping:
      case LocalMessageKind::pong: {
        if (payload.size() > websocket::ping_data::static_capacity) co_return std::string("control frame too large");
        websocket::ping_data data{payload.data(), payload.size()};
        if (kind == LocalMessageKind::ping) {
          std::tie(ec) = co_await ws_ops::async_ping(ws, data, as_tuple);
        } else {
          std::tie(ec) = co_await ws_ops::async_pong(ws, data, as_tuple);
        }
        break;
      }
    }
    if (ec) co_return error_text(ec);
    co_return Result<void, std::string>{};
  }

  asio::awaitable<Result<void, std::string>> send_close(std::uint16_t code, std::string reason) override {
    if (!shared_->ws.is_open() || shared_->is_closing) co_return std::string("connection already closed");
    shared_->is_closing = true;
    auto written = std::make_shared<CloseWritten>(shared_->ws.get_executor());
    shared_->close_codes->notify_on_close_sent([written] { written->settle(Result<void, std::string>{}); });
    websocket::close_reason close{static_cast<websocket::close_code>(code), reason};
    asio::co_spawn(shared_->ws.get_executor(), close_and_await_answer(shared_, std::move(close), written),
                   [shared = shared_, written](const std::exception_ptr& failed) {
                     if (!failed) return;
                     // Nothing above throws; if it did, the connection goes rather than waits.
                     written->settle(std::string("the Close frame could not be sent"));
                     shared->is_closing = false;
                     close_socket(*shared);
                   });
    co_return co_await written->wait();
  }

  void set_close_answer_wait(std::chrono::nanoseconds wait) override { shared_->close_answer_wait = wait; }

  asio::awaitable<Result<void, std::string>> flush() override {
    // Beast writes its automatic answers (pong, Close) inside the read that received the frame.
    if (!shared_->ws.is_open() && !shared_->closed) co_return std::string("connection closed");
    co_return Result<void, std::string>{};
  }

 private:
  static asio::awaitable<void> read_loop(std::shared_ptr<Shared> shared) {
    // Room for a message as large as the last one. Beast reads no more than the buffer's spare
    // room at a time, so a message that outgrows it costs a read and a copy per doubling.
    std::size_t expected = 0;
    std::size_t messages_read = 0;
    for (;;) {
      LocalItem item;
      // The message is read straight into the item that carries it on.
      item.payload.reserve(expected);
      auto buffer = asio::dynamic_buffer(item.payload);
      const std::size_t max = shared->max_message_bytes;
      boost::system::error_code ec;
      // Piece by piece, reading at most one byte past the limit: a message over it is found with
      // the connection still open, so that the Close its owner then sends can say why.
      do {
        const std::size_t room = std::min(max - item.payload.size(), std::numeric_limits<std::size_t>::max() - 1) + 1;
        std::tie(ec, std::ignore) = co_await ws_ops::async_read_some(shared->ws, buffer, room, as_tuple);
      } while (!ec && !shared->ws.is_message_done() && item.payload.size() <= max);
      if (!ec && item.payload.size() > max) {
        item.payload.clear();
        item.kind = LocalItem::Kind::failed;
        item.failure = LocalReadFailure::too_large;
        item.error = error_text(websocket::error::message_too_big);
        (void)co_await shared->items.send(std::move(item));
        shared->items.close();
        co_return;
      }
      if (!ec) {
        expected = item.payload.size();
        ++messages_read;
        item.kind = LocalItem::Kind::message;
        item.message = shared->ws.got_text() ? LocalMessageKind::text : LocalMessageKind::binary;
        auto sent = co_await shared->items.send(std::move(item));
        if (!sent) co_return;
        continue;
      }
      item.payload.clear();  // what a failed read left there
      // A Close frame that arrived counts even when the transport's teardown after it failed.
      if (ec == websocket::error::closed || shared->close_received) {
        shared->closed = true;
        item.kind = LocalItem::Kind::close;
        const websocket::close_reason& reason = shared->ws.reason();
        if (reason.code != websocket::close_code::none) {
          item.close_code = shared->close_codes->received_code(static_cast<std::uint16_t>(reason.code));
        }
        item.close_reason = std::string(reason.reason.data(), reason.reason.size());
      } else if (const auto& arrived = shared->close_codes->arrived_close();
                 arrived && arrived->messages_before > messages_read) {
        // A message the passage saw begin before the peer's Close never came whole: the library
        // failed the connection at it, and the Close behind it, in the same read, was never
        // taken. The read's error is most often that of the library's own Close going out to a
        // peer that already left; the code of that Close tells the fault.
        item.kind = LocalItem::Kind::failed;
        item.failure = shared->close_codes->own_close_code() == std::optional<std::uint16_t>{1007}
                           ? LocalReadFailure::bad_utf8
                           : LocalReadFailure::protocol;
        item.error = error_text(ec);
      } else if (ec == websocket::error::bad_close_code || (arrived && arrived->code && is_refused_code(*arrived->code))) {
        // The library refuses the codes a Close frame may not carry (999, 1005, 1015, 2000, ...);
        // each of them would be reported as 1011 anyway. The library keeps no reason, and the read
        // usually fails with the error of its own Close going out to a peer that already left; the
        // passage saw the frame. (1014, which it refuses too, reaches it as the passage's stand-in.)
        shared->closed = true;
        item.kind = LocalItem::Kind::close;
        item.close_code = kCloseInternalError;
        if (arrived) item.close_reason = arrived->reason;
      } else if (is_plain_end(ec)) {
        item.kind = LocalItem::Kind::ended;
      } else {
        item.kind = LocalItem::Kind::failed;
        item.failure = read_failure_kind(ec);
        item.error = error_text(ec);
      }
      (void)co_await shared->items.send(std::move(item));
      shared->items.close();
      co_return;
    }
  }

  static void close_socket(Shared& shared) noexcept {
    boost::system::error_code ignored;
    beast::get_lowest_layer(shared.ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(shared.ws).close();
  }

  // The library's close: the frame, then the peer's answer, for at most the answer wait. Runs
  // beside the connection's owner, which learns through `written` when the frame went out.
  static asio::awaitable<void> close_and_await_answer(std::shared_ptr<Shared> shared, websocket::close_reason close,
                                                      std::shared_ptr<CloseWritten> written) {
    asio::steady_timer wait{shared->ws.get_executor()};
    wait.expires_after(shared->close_answer_wait);
    // Named waits: GCC 12 mishandles temporaries built inside a co_await expression.
    auto answered = sync::named<CloseAnswered>(ws_ops::async_close(shared->ws, close, as_tuple));
    auto given_up = sync::named<CloseAnswerWaitOver>(wait.async_wait(as_tuple));
    // A Close the peer leaves unanswered for the whole wait is given up; that is no failure.
    const auto outcome = co_await sync::earliest(std::move(answered), std::move(given_up));
    shared->close_codes->notify_on_close_sent(nullptr);
    Result<void, std::string> ended;
    if (const auto* close_ended = std::get_if<CloseAnswered>(&outcome)) {
      const boost::system::error_code ec = close_ended->ec;
      // The peer may answer by closing the socket right after its Close; the frame went out.
      if (ec && ec != websocket::error::closed && !is_plain_end(ec)) ended = error_text(ec);
    }
    written->settle(std::move(ended));
    if (shared->is_dropped) close_socket(*shared);
    shared->is_closing = false;
  }

  std::shared_ptr<Shared> shared_;
};

void apply_settings(auto& ws, std::uint64_t max_frame_size) {
  ws.read_message_max(static_cast<std::size_t>(max_frame_size));
  ws.auto_fragment(false);
  ws.write_buffer_bytes(kWriteBufferBytes);
  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
  // The relay keeps no idle timer of its own; the library's keep-alive pings stay off as well.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.handshake_timeout = websocket::stream_base::none();
  ws.set_option(timeouts);
}

std::vector<RawHeader> response_pairs(const websocket::response_type& response) {
  std::vector<RawHeader> out;
  for (const auto& field : response) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

// The requested subprotocols (every Sec-WebSocket-Protocol value split at ",").
std::vector<std::string> requested_subprotocols(const HeaderMap& headers) {
  std::vector<std::string> out;
  if (const auto* values = headers.find("sec-websocket-protocol")) {
    for (const auto& line : *values) {
      std::size_t at = 0;
      while (at <= line.size()) {
        const std::size_t comma = line.find(',', at);
        auto token = trim_unicode_space(std::string_view{line}.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (!token.empty()) out.emplace_back(token);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
  }
  return out;
}

// RFC 6455 4.1: the server's choice must be one of the requested subprotocols, and one is
// required when any was requested.
bool subprotocol_agrees(const std::vector<std::string>& requested, const websocket::response_type& response) {
  const auto it = response.find(beast::http::field::sec_websocket_protocol);
  if (it == response.end()) return requested.empty();
  const std::string chosen{trim_unicode_space(std::string_view{it->value().data(), it->value().size()})};
  for (const auto& r : requested)
    if (r == chosen) return true;
  return false;
}

struct Failed {
  LocalForwardError error;
};

// A step of reaching the target failed; past the open deadline it is the open time-out.
LocalForwardError connect_failure(const tunnel_common::LocalConnectFailure& failed, std::string_view scheme) {
  if (failed.is_timed_out) return LocalForwardError{"连接本地WebSocket服务超时", kOpenTimeout, "open"};
  switch (failed.step) {
    case tunnel_common::LocalConnectStep::resolve:
      return classify_connect_error(ConnectFailure{{"dns error: " + error_text(failed.ec)}}, scheme);
    case tunnel_common::LocalConnectStep::connect:
      return classify_connect_error(ConnectFailure{{error_text(failed.ec)}}, scheme);
    case tunnel_common::LocalConnectStep::tls_settings:
      return classify_connect_error(ConnectFailure{{"tls handshake failed", "the TLS settings were refused"}}, scheme);
    case tunnel_common::LocalConnectStep::tls_handshake:
      break;
  }
  return classify_connect_error(ConnectFailure{{"tls handshake failed", error_text(failed.ec)}}, scheme);
}

asio::awaitable<Result<ConnectedLocalWebSocket, LocalForwardError>> upgrade(
    Ws ws, const core::net::Url& url, const HeaderMap& headers, std::string host, std::uint64_t max_frame_size,
    std::uint64_t max_buffer_size, SubprotocolCheck subprotocol_check) {
  apply_settings(ws, max_frame_size);
  // From the upgrade on: frames the target sends with its 101 reach the library's buffer with it.
  auto close_codes = std::make_shared<CloseCodePassage>(true);
  ws.next_layer().filter_bytes(close_codes);
  ws.set_option(websocket::stream_base::decorator([&headers](websocket::request_type& request) {
    for (const auto& [name, values] : headers.entries) {
      if (name == "host") continue;
      request.erase(name);
      for (const auto& value : values) request.insert(name, value);
    }
  }));
  const std::string target = url.request_target();
  websocket::response_type response;
  auto [ec] = co_await ws_ops::async_handshake(ws, &response, host, target, as_tuple);
  if (ec) {
    if (ec.category() == websocket::make_error_code(websocket::error::closed).category() ||
        ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category()) {
      // The upgrade exchange itself failed (a refusal, a malformed answer).
      co_return LocalForwardError{"本地WebSocket服务握手失败", kHandshakeFailed, "handshake"};
    }
    co_return classify_connect_error(ConnectFailure{{error_text(ec)}}, url.scheme());
  }
  std::vector<RawHeader> answer = response_pairs(response);
  if (subprotocol_check == SubprotocolCheck::agreement &&
      (!subprotocol_agrees(requested_subprotocols(headers), response) || agrees_to_extension(answer))) {
    co_return LocalForwardError{"本地WebSocket服务握手失败", kHandshakeFailed, "handshake"};
  }
  auto filtered = filter_response_headers(answer, kMaxResponseHeaderCount, kMaxResponseHeaderBytes);
  if (!filtered) co_return std::move(filtered).error();
  ConnectedLocalWebSocket connected;
  connected.connection = std::make_unique<BeastLocalWebSocket>(std::move(ws), max_buffer_size, std::move(close_codes));
  connected.response_headers = std::move(*filtered);
  connected.handshake_headers = std::move(answer);
  co_return connected;
}

asio::awaitable<Result<ConnectedLocalWebSocket, LocalForwardError>> connect_steps(
    const core::net::Url& url, const HeaderMap& headers, std::string host, bool tls_verify, std::uint64_t max_frame_size,
    std::uint64_t max_buffer_size, SubprotocolCheck subprotocol_check, std::chrono::steady_clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  const std::uint16_t port = url.port_or_default().value_or(url.scheme() == "wss" ? 443 : 80);
  tunnel_common::LocalConnectTarget target;
  target.host = url.host();
  target.port = port;
  target.deadline = deadline;
  target.verify_host = tls_verify;

  if (url.scheme() == "ws") {
    beast::tcp_stream tcp_stream{executor};
    const tunnel_common::LocalConnected connected = co_await tunnel_common::connect_local_tcp(tcp_stream.socket(), target);
    if (!connected) co_return connect_failure(connected.error(), url.scheme());
    Ws ws{core::net::AnyTcpStream{std::move(tcp_stream)}};
    co_return co_await upgrade(std::move(ws), url, headers, std::move(host), max_frame_size, max_buffer_size,
                               subprotocol_check);
  }
  ssl::context& context =
      tls_verify ? forwarder::verified_tls_client_config() : forwarder::unverified_tls_client_config();
  core::net::TlsTcpStream tls{executor, context};
  const tunnel_common::LocalConnected connected =
      co_await tunnel_common::connect_local_tls(beast::get_lowest_layer(tls).socket(), tls, target);
  if (!connected) co_return connect_failure(connected.error(), url.scheme());
  Ws ws{core::net::AnyTcpStream{std::move(tls)}};
  co_return co_await upgrade(std::move(ws), url, headers, std::move(host), max_frame_size, max_buffer_size,
                             subprotocol_check);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

LocalForwardError classify_connect_error(const ConnectFailure& error, std::string_view url_scheme) {
  if (url_scheme == "wss") {
    for (const auto& cause : error.chain) {
      if (contains_any(ascii_lower(cause), {"tls", "ssl", "certificate", "cert", "openssl", "handshake",
                                            "unknown issuer", "invalid peer"})) {
        return LocalForwardError{"本地WSS服务TLS握手或证书校验失败", kTlsFailed, "tls"};
      }
    }
  }
  const std::string outer = error.chain.empty() ? std::string() : ascii_lower(error.chain.front());
  if (contains_any(outer, {"connection refused", "connection reset", "network is unreachable", "no route to host",
                           "dns", "connect"})) {
    return LocalForwardError{"无法连接本地WebSocket目标服务", kConnectFailed, "connect"};
  }
  return LocalForwardError{"本地WebSocket服务握手失败", kHandshakeFailed, "handshake"};
}

asio::awaitable<Result<ConnectedLocalWebSocket, LocalForwardError>> connect_local_target(
    const core::net::Url& url, const std::vector<RawHeader>& request_headers, std::string upstream_host, bool tls_verify,
    std::uint64_t max_frame_size, std::uint64_t max_buffer_size, std::chrono::milliseconds open_timeout,
    SubprotocolCheck subprotocol_check) {
  if (url.scheme() != "ws" && url.scheme() != "wss") {
    co_return request_failure("本地 WebSocket 目标协议必须是 ws 或 wss");
  }
  auto headers = build_request_headers(request_headers, upstream_host, kMaxRequestHeaderCount, kMaxRequestHeaderBytes);
  if (!headers) co_return std::move(headers).error();
  if (!url.has_host()) {
    co_return LocalForwardError{"无法构造本地 WebSocket 握手请求", kHandshakeFailed, "handshake"};
  }
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline{executor};
  deadline.expires_after(open_timeout);
  // The connect steps end at the same deadline themselves, which this wait bounds for the upgrade.
  auto timed_out = sync::named<OpenTimedOut>(deadline.async_wait(as_tuple));
  auto reached = connect_steps(url, *headers, std::move(upstream_host), tls_verify, max_frame_size, max_buffer_size,
                               subprotocol_check, deadline.expiry());
  auto outcome = co_await sync::earliest(std::move(timed_out), std::move(reached));
  // A lost connect drops its half-open socket with the cancelled coroutine.
  if (std::holds_alternative<OpenTimedOut>(outcome)) {
    co_return LocalForwardError{"连接本地WebSocket服务超时", kOpenTimeout, "open"};
  }
  co_return std::get<Result<ConnectedLocalWebSocket, LocalForwardError>>(std::move(outcome));
}

std::unique_ptr<LocalWebSocket> adopt_websocket(core::net::WebSocketStream ws, std::uint64_t max_buffer_size) {
  return std::make_unique<BeastLocalWebSocket>(std::move(ws), max_buffer_size, nullptr);
}

std::vector<RawHeader> raw_headers(const ::vexlin::vuru::v1::WebSocketOpen& open) {
  std::vector<RawHeader> out;
  out.reserve(static_cast<std::size_t>(open.headers_size()));
  for (const auto& h : open.headers()) out.emplace_back(h.name(), h.value());
  return out;
}

asio::awaitable<Result<OpenedLocalWebSocket, LocalForwardError>> open_local_connection(
    ::vexlin::vuru::v1::WebSocketOpen open, project_tree::SharedIndexedTree tree, WebSocketTunnelLimits limits) {
  auto target = validate_open_request(open, *tree);
  tree.reset();
  if (!target) co_return std::move(target).error();
  auto connected = co_await connect_local_target(target->local_url, raw_headers(open), target->upstream_host,
                                                 target->tls_verify, limits.max_frame_size, limits.max_buffer_size,
                                                 limits.open_timeout());
  if (!connected) co_return std::move(connected).error();
  co_return OpenedLocalWebSocket{std::move(connected->connection), std::move(connected->response_headers),
                                 std::move(*target)};
}

}  // namespace vuru::core::tunnel_ws
