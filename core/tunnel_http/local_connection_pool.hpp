#pragma once
// The connections of the local exchange (local_exchange.hpp) and the pool of idle ones, one pool
// per io_context. Internal to core/tunnel_http.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/net/quick_ack.hpp"
#include "core/tunnel_http/local_exchange.hpp"

namespace vuru::core::tunnel_http {

// One connection to a local target, used by one exchange at a time. Its time-out closes the
// socket from a handler on the exchange's executor; `generation` tells that handler whether the
// exchange that armed it is still the one running.
class LocalConnection : public std::enable_shared_from_this<LocalConnection> {
 public:
  using Clock = std::chrono::steady_clock;
  using error_code = boost::system::error_code;
  using tcp = boost::asio::ip::tcp;

  LocalConnection(const boost::asio::any_io_executor& executor, std::uint64_t owner, const LocalExchangeRequest& request)
      : socket{executor}, timer{executor}, owner{owner}, host{request.host}, port{request.port},
        secure{request.secure}, verify_tls{request.verify_tls} {}

  bool serves(std::uint64_t id, const LocalExchangeRequest& request) const noexcept {
    return owner == id && port == request.port && secure == request.secure &&
           (!secure || verify_tls == request.verify_tls) && host == request.host;
  }

  // Closes the socket at `deadline` unless disarmed first.
  void arm(Clock::time_point deadline, const boost::asio::any_io_executor& executor) {
    const std::uint64_t armed = generation.fetch_add(1) + 1;
    timed_out = false;
    timer.expires_at(deadline);
    timer.async_wait(boost::asio::bind_executor(executor, [self = shared_from_this(), armed](const error_code& ec) {
      if (ec || self->generation.load() != armed) return;
      self->timed_out = true;
      self->close();
    }));
  }

  void disarm() {
    generation.fetch_add(1);
    timer.cancel();
  }

  void close() {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Whether input waits past the last answer without a read of the socket: bytes read and not
  // parsed or, over TLS, decrypted bytes, records not yet decrypted and ciphertext handed to the
  // TLS layer. (Asio holds ciphertext of its own only while the layer's input, the size of the
  // largest record and more, is full; a read consumes one record of it, so some is left there.)
  bool holds_input();

  // Whether an idle connection may still carry a request: the peer has neither closed it nor sent
  // anything since the last answer.
  bool is_alive();

  // Before a read that follows one of the same answer: a target that writes its answer in pieces
  // with Nagle's algorithm on sends the next piece only once the last one is acknowledged.
  void acknowledge_at_once() noexcept { net::acknowledge_at_once(socket.native_handle()); }

  template <class Buffers>
  boost::asio::awaitable<std::tuple<error_code, std::size_t>> write(const Buffers& buffers) {
    if (tls) co_return co_await boost::asio::async_write(*tls, buffers, kIo);
    co_return co_await boost::asio::async_write(socket, buffers, kIo);
  }

  template <class Buffers>
  boost::asio::awaitable<std::tuple<error_code, std::size_t>> read_some(const Buffers& buffers) {
    if (tls) co_return co_await tls->async_read_some(buffers, kIo);
    co_return co_await socket.async_read_some(buffers, kIo);
  }

  template <class Buffers>
  boost::asio::awaitable<std::tuple<error_code, std::size_t>> read_exactly(const Buffers& buffers) {
    if (tls) co_return co_await boost::asio::async_read(*tls, buffers, kIo);
    co_return co_await boost::asio::async_read(socket, buffers, kIo);
  }

  tcp::socket socket;
  std::optional<boost::asio::ssl::stream<tcp::socket&>> tls;
  boost::asio::steady_timer timer;
  std::atomic<std::uint64_t> generation{0};
  bool timed_out = false;
  const std::uint64_t owner;
  const std::string host;
  const std::uint16_t port;
  const bool secure;
  const bool verify_tls;
  Clock::time_point idle_since{};
  std::string head;                  // the request head, rebuilt in place for each request
  boost::beast::flat_buffer input;   // bytes read and not yet parsed

 private:
  static constexpr auto kIo = boost::asio::as_tuple(boost::asio::use_awaitable);
};

// The idle connections of one io_context. It lives and ends with the io_context, so that no
// socket outlives the services it was opened with; it is made only once a connection exists,
// hence after those services, and so it is shut down before them.
class IdleLocalConnections final : public boost::asio::execution_context::service {
 public:
  using key_type = IdleLocalConnections;
  static inline boost::asio::execution_context::id id;

  explicit IdleLocalConnections(boost::asio::execution_context& context)
      : boost::asio::execution_context::service{context} {}

  // The most recently used live connection for `request`; stale ones met on the way are closed.
  std::shared_ptr<LocalConnection> take(std::uint64_t owner, const LocalExchangeRequest& request);
  // Keeps `connection` for a later request; the oldest idle one goes when kMaxIdleLocalConnections are kept.
  void put(std::shared_ptr<LocalConnection> connection);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::vector<std::shared_ptr<LocalConnection>> idle_;  // oldest first
};

}  // namespace vuru::core::tunnel_http
