/*
 * Listens on loopback and runs its connections as coroutines on one background thread. For each
 * one it reads the head, stores the first line, and only then answers, so a client that has its
 * answer can count on the line being there. The head decides between a WebSocket handshake
 * followed by a close and a plain 200. The stored lines are shared with the test's thread under a
 * mutex, and a condition variable wakes those waiting for more.
 */
#include "tests/common/request_line_recorder.hpp"

#include <openssl/sha.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/common/base64.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so a dropped connection
// just ends its coroutine.
constexpr auto recorder_as_tuple = asio::as_tuple(asio::use_awaitable);
// A head that exceeds this makes the read fail, and the connection ends without a recorded line.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string lower(std::string_view text) {
  std::string out(text);
  // `unsigned char` matters: std::tolower is undefined for negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The value of header `name` (lower case) in a raw head, trimmed; none when absent.
std::optional<std::string> header_of(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the request line. In "GET / HTTP/1.1\r\nHost:
  // a\r\n\r\n" that is 14, so the first line examined starts at 16 and yields "a" for "host". With
  // repeated headers the first one wins.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower(line.substr(0, colon)) == name) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
    at = end;
  }
  return std::nullopt;
}

// The base64 text encodes the 20 raw digest bytes, not their hex form, and comes to 28 characters.
std::string websocket_accept(std::string_view key) {
  const std::string input = std::string(key) + std::string(kWebSocketGuid);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

struct RequestLineRecorder::Impl {
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(recorder_as_tuple);
      if (ec) co_return;
      // Served separately, so a connection that stays open does not hold up the next accept.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    std::string buffer;
    // The read may take in bytes beyond the blank line. With a head of 80 bytes and 85 in the
    // buffer, 5 bytes of the body are already here and are passed on as `have`.
    auto [ec, head_bytes] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxHeadBytes), "\r\n\r\n", recorder_as_tuple);
    if (ec) co_return;
    const std::string head = buffer.substr(0, head_bytes);
    record(head.substr(0, head.find("\r\n")));
    const auto key = header_of(head, "sec-websocket-key");
    if (key && lower(header_of(head, "upgrade").value_or("")) == "websocket") {
      co_await accept_and_close(socket, *key);
    } else {
      co_await answer_ok(socket, head, buffer.size() - head_bytes);
    }
  }

  // 101, then at once a Close with code 1000 (unmasked, as a server sends it); the client's Close
  // answers it and the server ends the connection.
  static asio::awaitable<void> accept_and_close(tcp::socket& socket, const std::string& key) {
    // The last four bytes are the Close frame: its header, a payload length of 2, and 0x03E8,
    // which is 1000.
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + websocket_accept(key) + "\r\n\r\n" +
                              std::string("\x88\x02\x03\xE8", 4);
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(reply), recorder_as_tuple);
    if (ec) co_return;
    std::array<char, 64> close_reply{};
    // One read waits for the client's Close or for an error; the socket then closes when serve()
    // ends.
    auto [read_ec, read] = co_await socket.async_read_some(asio::buffer(close_reply), recorder_as_tuple);
    (void)read_ec;
  }

  // Reads the body (`have` bytes of it are in already) so that the answer meets no reset, answers
  // 200 "ok" and waits for the client to close.
  static asio::awaitable<void> answer_ok(tcp::socket& socket, const std::string& head, std::size_t have) {
    const std::string length = header_of(head, "content-length").value_or("0");
    std::size_t body_bytes = 0;
    // A value that is not a number leaves `body_bytes` at 0, as does a missing header.
    std::from_chars(length.data(), length.data() + length.size(), body_bytes);
    if (body_bytes > have) {
      std::string rest(body_bytes - have, '\0');
      auto [ec, read] = co_await asio::async_read(socket, asio::buffer(rest), recorder_as_tuple);
      if (ec) co_return;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(answer), recorder_as_tuple);
    if (ec) co_return;
    // The client sees the end of the answer while this side goes on reading. Closing with unread
    // bytes could reset the connection and lose the "ok".
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 1024> drain{};
    for (;;) {
      auto [read_ec, read] = co_await socket.async_read_some(asio::buffer(drain), recorder_as_tuple);
      if (read_ec) co_return;
    }
  }

  void record(std::string line) {
    {
      std::lock_guard lock{mutex};
      lines.push_back(std::move(line));
    }
    // Notified after the lock is released, so a woken thread does not block on the mutex at once.
    changed.notify_all();
  }

  // Declared before the acceptor, which uses it and so must be destroyed first.
  asio::io_context io;
  // Listening starts with construction, so port() is valid and clients can queue before the thread
  // runs.
  tcp::acceptor acceptor{io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0}};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> lines;
  std::thread thread;
};

RequestLineRecorder::RequestLineRecorder() : impl_{std::make_unique<Impl>()} {
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

RequestLineRecorder::~RequestLineRecorder() {
  // Makes run() return even with connections open; the join must follow before `impl_` is
  // destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t RequestLineRecorder::port() const noexcept { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::string> RequestLineRecorder::lines() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->lines;
}

std::vector<std::string> RequestLineRecorder::wait_for_lines(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock{impl_->mutex};
  // The predicate also counts lines that arrived before the call. The result is ignored, so after
  // a timeout fewer than `count` lines come back.
  impl_->changed.wait_for(lock, bound, [&] { return impl_->lines.size() >= count; });
  return impl_->lines;
}

// Cuts between the first and the last space, so a target containing spaces stays whole: "GET /a b
// HTTP/1.1" gives "/a b". With fewer than two spaces the result is empty.
std::string request_target_of(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || last <= first) return std::string();
  return std::string(line.substr(first + 1, last - first - 1));
}

}  // namespace vuru::test
