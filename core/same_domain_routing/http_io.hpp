#pragma once
// Internal to the proxy's .cpp files: the Beast side of the plain types (request heads, answers,
// the request body reader) and the tasks that take a connection over. Nothing outside this folder
// includes it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/net/any_tcp_stream.hpp"
#include "core/net/connection_slots.hpp"
#include "core/net/http_stream.hpp"
#include "core/same_domain_routing/answer_budget.hpp"
#include "core/same_domain_routing/connection_limits.hpp"
#include "core/same_domain_routing/dispatch.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::same_domain_routing::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// A tunnel's decrypted stream once its TLS handshake is done.
using TunnelStream = core::net::AnyTcpStream;

// Large enough that 256 header entries of 64 KiB in all reach the forwarding's own checks. A
// request's chunk extensions count against it too.
inline constexpr std::uint32_t kHeaderReadLimit = 1024 * 1024;
// The trailer fields of a chunked request body, names and values.
inline constexpr std::size_t kTrailerReadLimit = 64 * 1024;
inline constexpr std::size_t kBodyPieceBytes = 64 * 1024;
inline constexpr std::size_t kDrainLimitBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kDrainTime{2};
inline constexpr std::string_view kLogTarget = "same_domain_routing";

// Beast's header container keeps each name and value length in 16 bits (two of them taken by its
// own separators) and throws, from inside the read, for a longer one: the proxy's parser refuses
// such a field instead, with http::error::header_limit, in the request head and in trailers.
inline constexpr std::size_t kMaxFieldBytes = 65533;

// Beast bounds a head and a body's data, but not a chunk line's extensions or the trailer
// section: this parser counts the extensions with the head's fields against kHeaderReadLimit and
// the trailer fields against kTrailerReadLimit, refusing with http::error::header_limit.
class RequestParser final : public http::request_parser<http::buffer_body> {
 private:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     boost::system::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, beast::string_view extensions, boost::system::error_code& ec) override;

  std::size_t head_bytes_ = 0;     // the head's fields and every chunk extension so far
  std::size_t trailer_bytes_ = 0;
};

// A parser for one request: the large header limit, no body limit (forwarding counts it).
void configure_parser(RequestParser& parser);

// The most a connection's buffer holds that the parser has not taken: while a head is read, the
// head limit and one read; while a body is read, a chunk line or a trailer section and a read.
// Past it the read fails (http::error::buffer_overflow) instead of holding what a peer sends
// without end, an extension or a trailer that never ends, say.
inline constexpr std::size_t kUnparsedHeadInputLimit = kHeaderReadLimit + kBodyPieceBytes;
inline constexpr std::size_t kUnparsedBodyInputLimit = kTrailerReadLimit + 2 * kBodyPieceBytes;

// The result of `wait`, or nothing when `stop` fires or `deadline` passes first (`wait` is then
// cancelled, and the stream it used is fit only to be closed).
template <class T>
asio::awaitable<std::optional<T>> before_deadline(asio::awaitable<T> wait, std::chrono::steady_clock::time_point deadline,
                                                  sync::CancellationToken stop) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer{co_await asio::this_coro::executor, deadline};
  auto stopped = stop.cancelled();
  auto late = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto outcome = co_await (std::move(stopped) || std::move(late) || std::move(wait));
  if (outcome.index() != 2) co_return std::nullopt;
  co_return std::get<2>(std::move(outcome));
}

inline std::chrono::steady_clock::time_point after(std::chrono::milliseconds span) {
  return std::chrono::steady_clock::now() + span;
}

// Waits, within `idle_timeout`, for the first bytes of what the peer sends next and keeps them in
// `buffer`; at once when the buffer holds some. False when the peer ended, failed, or sent
// nothing in time, or when `stop` fired.
template <class Stream>
asio::awaitable<bool> await_first_bytes(Stream& stream, beast::flat_buffer& buffer, std::chrono::milliseconds idle_timeout,
                                        sync::CancellationToken stop) {
  if (buffer.size() > 0) co_return true;
  auto read = stream.async_read_some(buffer.prepare(kBodyPieceBytes), asio::as_tuple(asio::use_awaitable));
  const auto read_by = after(idle_timeout);
  auto got = co_await before_deadline(std::move(read), read_by, std::move(stop));
  if (!got) co_return false;
  auto [ec, n] = *got;
  if (ec || n == 0) co_return false;
  buffer.commit(n);
  co_return true;
}

ProxyRequestHead request_head(const RequestParser::value_type& request);

// The answer as Beast writes it: the given fields in order, then Date, then the length framing.
// The body is moved, not copied.
http::response<http::string_body> beast_response(ProxyResponse response, bool keep_alive);

// The bytes written to `socket` that its peer has not acknowledged yet (none when the socket
// cannot tell).
std::size_t unacknowledged_bytes(asio::ip::tcp::socket& socket);

// Watches a connection's socket (plain, or under a tunnel's TLS) for its browser's end: the peer's
// FIN or reset, seen in the socket's TCP state, so that nothing is read from it and a pipelined
// request stays where it is. It waits for the socket to become readable; while bytes it does not
// read sit there, it looks again now and then instead.
class SocketCloseWatch final : public BrowserSide {
 public:
  explicit SocketCloseWatch(asio::ip::tcp::socket& socket) : socket_{socket} {}
  asio::awaitable<void> closed() override;
  bool has_closed() const noexcept { return has_closed_; }

 private:
  asio::ip::tcp::socket& socket_;
  bool has_closed_ = false;
};

// Gives the whole pages of `body` in [given_bytes, end_bytes) back to the system and moves
// `given_bytes` on: the written part of a large answer is not read again, and the budget counts
// what the browser has taken as given back. Those bytes read as zero afterwards.
void give_back_written(const std::string& body, std::size_t end_bytes, std::size_t& given_bytes);

// Writes `response` a piece at a time, each piece taken by the browser within `stall_timeout`;
// `held`, when given, learns the bytes taken after each piece (AnswerBudget), and the body's
// written pages are given back as the write goes (the body is spent). The stream's error, or
// nothing when the browser took nothing in time or `stop` fired (the stream is then fit only to
// be closed).
template <class Stream>
asio::awaitable<std::optional<boost::system::error_code>> write_answer(Stream& stream,
                                                                       http::response<http::string_body>& response,
                                                                       std::chrono::milliseconds stall_timeout,
                                                                       const AnswerBudget::HeldAnswer* held,
                                                                       sync::CancellationToken stop) {
  // An answer shed before its write (a forwarding ended by the budget) is not written at all.
  if (stop.is_cancelled()) co_return std::nullopt;
  http::response_serializer<http::string_body> serializer{response};
  std::vector<asio::const_buffer> pieces;
  std::size_t written_bytes = 0;
  const std::string& body = response.body();
  const auto body_begin = reinterpret_cast<std::uintptr_t>(body.data());
  std::size_t body_written = 0;
  std::size_t body_given_back = 0;
  if (held) held->note_progress(0);
  while (!serializer.is_done()) {
    boost::system::error_code ec;
    pieces.clear();
    serializer.next(ec, [&pieces](boost::system::error_code&, const auto& buffers) {
      for (const asio::const_buffer piece : beast::buffers_range_ref(buffers)) pieces.push_back(piece);
    });
    if (ec) co_return ec;
    auto writing = stream.async_write_some(pieces, asio::as_tuple(asio::use_awaitable));
    auto wrote = co_await before_deadline(std::move(writing), after(stall_timeout), stop);
    if (!wrote) co_return std::nullopt;
    const auto [write_ec, written] = *wrote;
    if (write_ec) co_return write_ec;
    serializer.consume(written);
    written_bytes += written;
    std::size_t left = written;
    for (const asio::const_buffer& piece : pieces) {
      if (left == 0) break;
      const std::size_t sent = std::min(left, piece.size());
      const auto at = reinterpret_cast<std::uintptr_t>(piece.data());
      if (at >= body_begin && at < body_begin + body.size()) {
        body_written = std::max<std::size_t>(body_written, at + sent - body_begin);
      }
      left -= sent;
    }
    give_back_written(body, body_written, body_given_back);
    // Once all is written the answer is given back at once: nothing to note. A TLS record's
    // overhead can make the socket's count exceed the plain bytes.
    if (held && !serializer.is_done()) {
      held->note_progress(written_bytes - std::min(written_bytes, unacknowledged_bytes(stream.socket())));
    }
  }
  co_return boost::system::error_code{};
}

// The end of a connection that is not a failure (the peer closed between requests).
bool is_clean_end(const boost::system::error_code& ec);

// The answer to a request head the parser refused: 431 for a head or field over the limits, 400
// for a malformed one; nothing when the connection ended or failed below HTTP.
std::optional<ProxyResponse> head_refusal(const boost::system::error_code& ec);

// Reads and drops what the client still sends, up to a bound.
template <class Stream>
asio::awaitable<void> drop_incoming(Stream& stream) {
  std::vector<char> sink(kBodyPieceBytes);
  std::size_t dropped = 0;
  while (dropped < kDrainLimitBytes) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    dropped += n;
  }
}

// Ends the connection after an answer while the rest of the request may still be arriving: a TCP
// stream's sending side is shut, and what the client sends is read and dropped for a moment, so
// that closing with unread bytes does not reset the connection before the client has read the
// answer.
template <class Stream>
asio::awaitable<void> drop_rest_of_request(Stream& stream, sync::CancellationToken shutdown) {
  using namespace asio::experimental::awaitable_operators;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer bound{executor, kDrainTime};
  auto drained = co_await (shutdown.cancelled() || bound.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                           drop_incoming(stream));
  (void)drained;
}

// Writes the refusal of a request head (Connection: close), then ends the connection as above.
template <class Stream>
asio::awaitable<void> refuse_head(Stream& stream, const ProxyResponse& refusal, sync::CancellationToken shutdown) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
  const auto response = beast_response(refusal, false);
  auto wrote = co_await (shutdown.cancelled() || net::http_ops::async_write(stream, response, as_tuple));
  if (wrote.index() == 0 || std::get<0>(std::get<1>(wrote))) co_return;
  co_await drop_rest_of_request(stream, std::move(shutdown));
}

std::string error_text(const boost::system::error_code& ec);

// The pace of the browser's bytes in one wait for them (a request's head and body, or a TLS
// handshake), from its first byte: more must have come by `receive_grace` after the start plus
// 1/min_receive_rate s for each byte so far. The connection's slot stands by that time, which
// ranks it for eviction.
class ReceivePace {
 public:
  ReceivePace(net::ConnectionSlots::Slot& slot, const ConnectionLimits& limits)
      : slot_{slot},
        start_{std::chrono::steady_clock::now()},
        grace_{limits.receive_grace},
        rate_{std::max<std::size_t>(limits.min_receive_rate, 1)} {
    slot_.receive(due());
  }
  void add(std::size_t bytes) {
    bytes_ += bytes;
    slot_.receive(due());
  }
  std::chrono::steady_clock::time_point due() const {
    return start_ + grace_ + std::chrono::microseconds{bytes_ * 1'000'000 / rate_};
  }
  net::ConnectionSlots::Slot& slot() noexcept { return slot_; }

 private:
  net::ConnectionSlots::Slot& slot_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds grace_;
  std::uint64_t rate_;
  std::uint64_t bytes_ = 0;
};

// Completes when `due` expires; a wait cut short by a new expiry waits for that one. Ends as well
// when the race it is part of is over.
inline asio::awaitable<void> wait_until_due(asio::steady_timer& due) {
  for (;;) {
    auto [ec] = co_await due.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return;
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
  }
}

// Feeds `parser` from `buffer`, then from the stream a read at a time, until `enough(parser)`.
// Each read counts in `pace` and moves `due` on to the new due time, never past `bound`.
template <class Stream, class Enough>
asio::awaitable<boost::system::error_code> feed_parser(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                                       ReceivePace& pace, std::chrono::steady_clock::time_point bound,
                                                       asio::steady_timer& due, Enough enough) {
  for (;;) {
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != http::error::need_more) co_return ec;
      if (!ec && enough(parser)) co_return ec;
      if (!ec && used > 0 && buffer.size() > 0) continue;
    }
    const std::size_t room = std::min(kBodyPieceBytes, buffer.max_size() - buffer.size());
    if (room == 0) co_return http::error::buffer_overflow;
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), asio::as_tuple(asio::use_awaitable));
    buffer.commit(n);
    if (n > 0) {
      pace.add(n);
      due.expires_at(std::min(bound, pace.due()));
    }
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      boost::system::error_code end;
      parser.put_eof(end);
      co_return end;
    }
    if (ec) co_return ec;
  }
}

// feed_parser() within the pace: the parser's or the stream's error (http::error::need_buffer: a
// buffer body is full; end_of_stream: the stream ended before the message began), or nothing
// when the bytes came too slowly or `stop` fired (the stream is then fit only to be closed).
template <class Stream, class Enough>
asio::awaitable<std::optional<boost::system::error_code>> read_paced(Stream& stream, beast::flat_buffer& buffer,
                                                                     RequestParser& parser, ReceivePace& pace,
                                                                     std::chrono::steady_clock::time_point bound,
                                                                     sync::CancellationToken stop, Enough enough) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer due{co_await asio::this_coro::executor, std::min(bound, pace.due())};
  auto outcome = co_await (stop.cancelled() || wait_until_due(due) ||
                           feed_parser(stream, buffer, parser, pace, bound, due, std::move(enough)));
  if (outcome.index() != 2) co_return std::nullopt;
  co_return std::get<2>(std::move(outcome));
}

// Reads the head of a request whose first bytes are in `buffer`, at the pace, within the head's
// time.
template <class Stream>
asio::awaitable<std::optional<boost::system::error_code>> read_request_head(Stream& stream, beast::flat_buffer& buffer,
                                                                            RequestParser& parser, ReceivePace& pace,
                                                                            const ConnectionLimits& limits,
                                                                            sync::CancellationToken stop) {
  return read_paced(stream, buffer, parser, pace, after(limits.head_timeout), std::move(stop),
                    [](const RequestParser& p) { return p.is_header_done(); });
}

// Reads the body of the request whose head `parser` holds, piece by piece, the whole of it within
// `body_timeout` and at the pace (a piece that does not come in time fails). The
// buffer holds at most kUnparsedBodyInputLimit meanwhile. At the body's end the connection's
// slot turns to serving: an evicted connection's body fails there.
template <class Stream>
class BeastBodyReader final : public RequestBodyReader {
 public:
  BeastBodyReader(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser, bool expects_continue,
                  std::chrono::milliseconds body_timeout, ReceivePace& pace, sync::CancellationToken stop)
      : stream_{stream},
        buffer_{buffer},
        parser_{parser},
        expects_continue_{expects_continue},
        deadline_{after(body_timeout)},
        pace_{pace},
        stop_{std::move(stop)} {
    // What the head read took in past the head is at most one read, within this bound.
    buffer_.max_size(kUnparsedBodyInputLimit);
    parser_.eager(true);
  }

  asio::awaitable<Piece> next() override {
    if (parser_.is_done()) co_return pace_.slot().serve() ? Piece{} : Piece{Piece::Kind::failed, {}};
    if (expects_continue_) {
      // The client waits for this before it sends the body.
      expects_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto writing = asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                       asio::as_tuple(asio::use_awaitable));
      auto wrote = co_await before_deadline(std::move(writing), std::min(deadline_, pace_.due()), stop_);
      if (!wrote || std::get<0>(*wrote)) co_return Piece{Piece::Kind::failed, {}};
    }
    piece_.resize(kBodyPieceBytes);
    auto& body = parser_.get().body();
    body.data = piece_.data();
    body.size = piece_.size();
    auto got = co_await read_paced(stream_, buffer_, parser_, pace_, deadline_, stop_,
                                   [](const RequestParser& p) { return p.is_done() || p.get().body().size == 0; });
    if (!got) co_return Piece{Piece::Kind::failed, {}};
    if (const boost::system::error_code ec = *got; ec && ec != http::error::need_buffer) {
      co_return Piece{Piece::Kind::failed, {}};
    }
    const std::size_t filled = piece_.size() - body.size;
    co_return Piece{Piece::Kind::data, std::string(piece_.data(), filled)};
  }

 private:
  Stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool expects_continue_;
  std::chrono::steady_clock::time_point deadline_;
  ReceivePace& pace_;
  sync::CancellationToken stop_;
  std::vector<char> piece_;
};

// True when the request asks for "100-continue".
bool expects_continue(const ProxyRequestHead& head);

// The tunnel task of an admitted CONNECT: TLS with the route's leaf, then HTTP/1.1 inside.
// It keeps the connection's slot; its waits for the browser are bounded as the connection's were.
asio::awaitable<void> serve_connect_tunnel(beast::tcp_stream stream, beast::flat_buffer leftover, RouteLookup lookup,
                                           core::net::ConnectionSlots::Slot slot, ProxyServiceContext context);

// The browser side of an admitted WebSocket upgrade: writes the 101, then relays until an end.
asio::awaitable<void> relay_websocket(TunnelStream stream, http::request<http::empty_body> request,
                                      WebSocketUpgrade upgrade, sync::CancellationToken shutdown);

}  // namespace vuru::core::same_domain_routing::detail
