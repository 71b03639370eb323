#pragma once
// Reaching a local target of the tunnels: the host resolved (an IP literal is used as is), the TCP
// connection made, and for a TLS target the handshake, with the server name sent for a host name
// (never for an IP literal), the certificate's host checked when verifying and the ALPN protocols
// offered, all within one deadline. The TLS context, which the caller's stream was made with, says
// which roots are trusted. Each tunnel turns a failure into its own texts.
//
// Awaited on the executor of `socket` (the worker's strand). A terminal cancellation of the
// awaiting coroutine ends the step in flight with operation_aborted (or, between steps, throws it).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

typedef struct ssl_st SSL;

namespace vuru::core::tunnel_common {

// Which step of reaching a local target failed.
enum class LocalConnectStep {
  resolve,        // the host name did not resolve
  connect,        // no TCP connection was made
  tls_settings,   // the TLS library refused the server name or the ALPN list
  tls_handshake,  // the TLS handshake or the certificate check failed
};

struct LocalConnectFailure {
  LocalConnectStep step = LocalConnectStep::connect;
  boost::system::error_code ec;  // the library's; none for tls_settings
  bool is_timed_out = false;     // the deadline passed while the step ran (ec is then the step's abort)
};

struct LocalConnectTarget {
  std::string_view host;  // a name or an IP literal without brackets
  std::uint16_t port = 0;
  std::chrono::steady_clock::time_point deadline;
  // TLS targets only: whether the certificate must name the host, and the ALPN protocols offered,
  // in their wire form (none when empty).
  bool verify_host = true;
  std::span<const unsigned char> alpn;
};

using LocalConnected = Result<void, LocalConnectFailure>;

namespace detail {

// Closes the socket, and cancels a resolution in flight, once the deadline passes, until the guard
// goes out of scope. The timer's handler keeps only the shared state, so it may run after the guard.
class ConnectDeadline {
 public:
  ConnectDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::time_point deadline);
  ~ConnectDeadline();
  ConnectDeadline(const ConnectDeadline&) = delete;
  ConnectDeadline& operator=(const ConnectDeadline&) = delete;

  bool has_passed() const noexcept;

  // Resolves `host` and connects the socket, unless the deadline has passed.
  boost::asio::awaitable<LocalConnected> connect(std::string_view host, std::uint16_t port);

  struct State;

 private:
  std::shared_ptr<State> state_;
  boost::asio::steady_timer timer_;
};

bool is_ip_literal(std::string_view host);

// The server name (for a host name) and the ALPN list on a TLS connection not yet started.
bool apply_tls_settings(SSL* handle, std::string_view host, bool is_literal, std::span<const unsigned char> alpn);

}  // namespace detail

// A plain TCP connection to the target, with Nagle's delay off.
boost::asio::awaitable<LocalConnected> connect_local_tcp(boost::asio::ip::tcp::socket& socket,
                                                        const LocalConnectTarget& target);

// A TLS connection over `socket`, which `tls` (an Asio or Beast SSL stream made with the trusting
// context) wraps and which is not yet connected.
template <class TlsStream>
boost::asio::awaitable<LocalConnected> connect_local_tls(boost::asio::ip::tcp::socket& socket, TlsStream& tls,
                                                        const LocalConnectTarget& target) {
  namespace asio = boost::asio;
  detail::ConnectDeadline deadline{socket, target.deadline};
  LocalConnected connected = co_await deadline.connect(target.host, target.port);
  if (!connected) co_return connected;
  const bool is_literal = detail::is_ip_literal(target.host);
  if (!detail::apply_tls_settings(tls.native_handle(), target.host, is_literal, target.alpn)) {
    co_return LocalConnectFailure{LocalConnectStep::tls_settings, {}, false};
  }
  boost::system::error_code ec;
  if (target.verify_host) tls.set_verify_callback(asio::ssl::host_name_verification(std::string(target.host)), ec);
  std::tie(ec) = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return LocalConnectFailure{LocalConnectStep::tls_handshake, ec, deadline.has_passed()};
  co_return LocalConnected{};
}

}  // namespace vuru::core::tunnel_common
