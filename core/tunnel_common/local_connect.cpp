/*
 * Makes the TCP connection to a local target under one deadline and applies the TLS settings for a
 * handshake over it. A timer armed at construction and the connecting coroutine share one state
 * object: when time runs out, the handler cancels a running resolution and closes the socket, the
 * pending step fails, and the coroutine reports that failure as timed out. Neither side locks that
 * state, so both must run on the same strand.
 */
#include "core/tunnel_common/local_connect.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>

#include <optional>

namespace vuru::core::tunnel_common {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace detail {

struct ConnectDeadline::State {
  // Borrowed, and possibly dangling once the guard is gone, so the handler must test is_armed
  // before using it.
  tcp::socket* socket;
  std::chrono::steady_clock::time_point deadline;
  std::optional<tcp::resolver> resolver;  // while resolving
  bool is_armed = true;
  bool has_passed = false;
};

ConnectDeadline::ConnectDeadline(tcp::socket& socket, std::chrono::steady_clock::time_point deadline)
    : state_{std::make_shared<State>()}, timer_{socket.get_executor()} {
  state_->socket = &socket;
  state_->deadline = deadline;
  timer_.expires_at(deadline);
  timer_.async_wait([state = state_](const error_code& ec) {
    // A wait that fired before the guard went may still be queued: is_armed tells.
    if (ec || !state->is_armed) return;
    state->has_passed = true;
    if (state->resolver) state->resolver->cancel();
    error_code ignored;
    state->socket->close(ignored);
  });
}

ConnectDeadline::~ConnectDeadline() {
  state_->is_armed = false;
  state_->resolver.reset();
  timer_.cancel();
}

bool ConnectDeadline::has_passed() const noexcept { return state_->has_passed; }

asio::awaitable<LocalConnected> ConnectDeadline::connect(std::string_view host, std::uint16_t port) {
  constexpr auto io = asio::as_tuple(asio::use_awaitable);
  tcp::socket& socket = *state_->socket;
  // Without this check a deadline already in the past would still start a connect, since the
  // timer's handler can run only once this coroutine suspends.
  if (std::chrono::steady_clock::now() >= state_->deadline) {
    state_->has_passed = true;
    co_return LocalConnectFailure{LocalConnectStep::connect, asio::error::timed_out, true};
  }
  error_code ec;
  const std::string name{host};
  const auto literal = asio::ip::make_address(name, ec);
  if (!ec) {
    std::tie(ec) = co_await socket.async_connect(tcp::endpoint{literal, port}, io);
  } else {
    // Kept in the shared state so that the handler can cancel it; closing the socket alone would
    // not end a lookup.
    state_->resolver.emplace(socket.get_executor());
    auto [resolve_ec, endpoints] =
        co_await state_->resolver->async_resolve(name, std::to_string(port), tcp::resolver::numeric_service, io);
    state_->resolver.reset();
    if (resolve_ec) co_return LocalConnectFailure{LocalConnectStep::resolve, resolve_ec, state_->has_passed};
    // The deadline passed just as the names came back: the socket it closed is not there yet.
    if (state_->has_passed) co_return LocalConnectFailure{LocalConnectStep::connect, asio::error::timed_out, true};
    std::tie(ec, std::ignore) = co_await asio::async_connect(socket, endpoints, io);
  }
  // A socket closed by the deadline shows up here as an aborted operation; has_passed tells it
  // from a refused connection.
  if (ec) co_return LocalConnectFailure{LocalConnectStep::connect, ec, state_->has_passed};
  // A range connect opens a new socket for each address it tries, one the deadline did not close.
  if (state_->has_passed) {
    socket.close(ec);
    co_return LocalConnectFailure{LocalConnectStep::connect, asio::error::timed_out, true};
  }
  socket.set_option(tcp::no_delay{true}, ec);
  co_return LocalConnected{};
}

bool is_ip_literal(std::string_view host) {
  error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  return !ec;
}

bool apply_tls_settings(SSL* handle, std::string_view host, bool is_literal, std::span<const unsigned char> alpn) {
  // SSL_set_alpn_protos returns 0 on success, the reverse of the server name call below, which
  // returns 1.
  if (!alpn.empty() && SSL_set_alpn_protos(handle, alpn.data(), static_cast<unsigned>(alpn.size())) != 0) return false;
  if (is_literal) return true;
  const std::string name{host};
  return SSL_set_tlsext_host_name(handle, name.c_str()) == 1;
}

}  // namespace detail

asio::awaitable<LocalConnected> connect_local_tcp(tcp::socket& socket, const LocalConnectTarget& target) {
  detail::ConnectDeadline deadline{socket, target.deadline};
  co_return co_await deadline.connect(target.host, target.port);
}

}  // namespace vuru::core::tunnel_common
