/*
 * Serves HTTP/1.1 on a loopback port, with one coroutine accepting connections and one more for
 * each accepted socket, all on a single io_context run by two threads. The first path segment of a
 * request selects either a deliberate misbehaviour, which ends the connection, or a computed
 * answer, after which the same connection may carry the next request. Answers depend on the
 * request alone, so a new instance on the same port gives the same ones. The destructor stops the
 * context and joins the threads before the members go away.
 */
#include "bench/soak/soak_target.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/soak/soak_body.hpp"

namespace vuru::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
// Errors come back as values, so a client that hangs up ends its coroutine by a plain return.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t kHugeBytes = 100'000'000;
// Both threads run the same context, so on_released_ may be called on the two at once for
// different connections.
constexpr std::size_t kThreads = 2;

using Clock = std::chrono::steady_clock;

// The path without its query, split at '/' into at most four parts after the first.
struct PathParts {
  // Views into the request's target, valid while that request lives.
  std::array<std::string_view, 4> part{};
  // 0 when the target does not start with '/', 5 when it has more than four parts; neither matches
  // a path that answer_for() accepts.
  std::size_t count = 0;
};

// "/b/x/10?y" gives "b", "x", "10" and a count of 3. A slash at the end adds an empty part:
// "/b/x/" also counts 3, and its empty size is then turned down.
PathParts split_path(std::string_view target) {
  if (const auto query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);
  PathParts parts;
  if (target.empty() || target[0] != '/') return parts;
  target.remove_prefix(1);
  while (parts.count < parts.part.size()) {
    const auto slash = target.find('/');
    parts.part[parts.count++] = target.substr(0, slash);
    if (slash == std::string_view::npos) return parts;
    target.remove_prefix(slash + 1);
  }
  // The first four parts stay filled in, so serve(), which looks at the first one alone, still
  // recognises a fault path with a long tail.
  parts.count = parts.part.size() + 1;  // too many parts
  return parts;
}

struct Answer {
  unsigned status = 404;
  std::uint64_t seed = 0;
  std::string body;
};

// Starts from a 404 and changes it only when method, number of parts and every number fit, so a
// malformed seed or size gets the same answer as an unknown path.
Answer answer_for(const http::request<http::string_body>& request) {
  const PathParts p = split_path(request.target());
  Answer answer;
  if (p.count == 3 && p.part[0] == "b" && request.method() == http::verb::get) {
    const auto seed = parse_seed(p.part[1]);
    const auto size = parse_size(p.part[2]);
    if (!seed || !size) return answer;
    answer.status = 200;
    answer.seed = *seed;
    answer.body = soak_body(*seed, *size);
    return answer;
  }
  if (p.count == 4 && p.part[0] == "p" && request.method() == http::verb::post) {
    const auto seed = parse_seed(p.part[1]);
    const auto size = parse_size(p.part[2]);
    const auto sent = parse_size(p.part[3]);
    if (!seed || !size || !sent) return answer;
    // Set before the body is tested, so the 422 names its request's seed as well.
    answer.seed = *seed;
    // Compares the length too: a body cut short fails even when the bytes that arrived are right.
    if (!is_soak_body(request.body(), *seed ^ kRequestSalt, *sent)) {
      answer.status = 422;
      answer.body = "request body differs";
      return answer;
    }
    answer.status = 200;
    answer.body = soak_body(*seed, *size);
    return answer;
  }
  return answer;
}

// Content-Length comes from the body actually held, which lets the client find the end of the
// answer on a connection that stays open.
std::string head_of(const Answer& answer, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + (answer.status == 200 ? " OK" : " Refused") +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(answer.body.size()) + "\r\n" + kSeedHeader + ": " + seed_text(answer.seed) + "\r\n";
  // HTTP/1.1 connections persist by default, so only the closing case needs a header.
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Reads until the client closes the connection (or resets it); what it sends is ignored.
asio::awaitable<void> until_closed(tcp::socket& socket) {
  std::array<char, 4096> sink{};
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), as_tuple);
    // The end of the stream arrives as an error too, so one test covers both a close and a reset.
    if (ec) co_return;
  }
}

// Sends one shared 64 KiB chunk over and over instead of holding the whole body: 1525 full chunks
// and a last one of 57600 bytes. A write error, as when the client hangs up, ends it early.
asio::awaitable<void> send_huge(tcp::socket& socket) {
  static const std::string chunk(64 * 1024, 'h');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHugeBytes) + "\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), as_tuple);
  // The first `n` is the length of the head and is not added: `sent` grows after each round, when
  // `n` already holds that round's chunk.
  for (std::uint64_t sent = 0; !ec && sent < kHugeBytes; sent += n) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), kHugeBytes - sent));
    std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(chunk.data(), size), as_tuple);
  }
}

}  // namespace

// Nested in SoakTarget, which gives its coroutines access to the private members.
struct SoakTarget::Impl {
  // Serves one connection until it closes or misbehaves.
  static asio::awaitable<void> serve(SoakTarget& target, tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Lives as long as the connection, because a read may take in the start of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // A longer body makes the read fail, and the connection ends without an answer.
      parser.body_limit(kMaxSoakBody);
      auto [ec, read] = co_await http::async_read(socket, buffer, parser, as_tuple);
      if (ec) co_return;
      const auto& request = parser.get();
      // Points into the request held by the parser, so the callback has to copy the path if it
      // wants to keep it.
      const std::string_view path = split_path(request.target()).part[0];
      if (path == "never" || path == "stall") {
        const auto since = Clock::now();
        if (path == "stall") {
          static constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
          std::tie(ec, read) = co_await asio::async_write(socket, asio::buffer(kHead), as_tuple);
        }
        // When the head could not be sent the client is already gone, and the release is reported
        // at once.
        if (!ec) co_await until_closed(socket);
        // An empty callback is allowed; the hold then goes unreported.
        if (target.on_released_) {
          target.on_released_(path, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since));
        }
        co_return;
      }
      if (path == "huge") {
        co_await send_huge(socket);
        co_return;
      }
      if (path == "cut") {
        // Static, so the bytes are built once and outlast the write. The head promises 4096 bytes
        // and 1000 follow, so the shutdown leaves the client 3096 short.
        static const std::string kCut = "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(1000, 'c');
        std::tie(ec, read) = co_await asio::async_write(socket, asio::buffer(kCut), as_tuple);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      if (path == "malformed") {
        static constexpr std::string_view kMalformed = "HTTP/1.1 2x0 Fine\r\nContent-Length: 2\r\n\r\nok";
        std::tie(ec, read) = co_await asio::async_write(socket, asio::buffer(kMalformed), as_tuple);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      const bool keep_alive = request.keep_alive();
      const Answer answer = answer_for(request);
      const std::string head = head_of(answer, keep_alive);
      // Head and body go out in one gathered write. Both strings live in the coroutine's frame, so
      // they stay valid while it is suspended.
      const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(answer.body)};
      std::tie(ec, read) = co_await asio::async_write(socket, out, as_tuple);
      if (ec || !keep_alive) co_return;
    }
  }

  static asio::awaitable<void> accept_loop(SoakTarget& target) {
    for (;;) {
      auto [ec, socket] = co_await target.acceptor_.async_accept(as_tuple);
      // Without this test a cancelled accept would be retried for good.
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;  // a peer that gave up in the backlog, or descriptors short for a moment
      target.accepts_.fetch_add(1, std::memory_order_relaxed);
      // The new coroutine owns the socket, which closes when serve() returns. It holds `target` by
      // reference, so the target has to outlive it.
      asio::co_spawn(target.io_, serve(target, std::move(socket)), asio::detached);
    }
  }
};

// Each setup step runs only if the ones before it succeeded, so the message names the first error.
SoakTarget::SoakTarget(std::uint16_t port, OnReleased on_released)
    : acceptor_{io_}, on_released_{std::move(on_released)} {
  boost::system::error_code ec;
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), port};
  acceptor_.open(at.protocol(), ec);
  // A restarted target binds the port of the one killed while its connections linger.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "SoakTarget: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(port),
                 ec.message().c_str());
    std::abort();
  }
  // Asked of the socket, since a `port` of 0 lets the system choose.
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, Impl::accept_loop(*this), asio::detached);
  // The threads start last, when the members that the coroutines read are set.
  for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
}

// The pending accept would keep run() going, so the context is stopped before the joins.
// Connections still held at that point are dropped without a call to on_released_.
SoakTarget::~SoakTarget() {
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace vuru::bench
