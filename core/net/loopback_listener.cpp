#include "core/net/loopback_listener.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

namespace vuru::core::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::chrono::milliseconds kFirstAcceptBackoff{20};
constexpr std::chrono::milliseconds kLastAcceptBackoff{1000};

bool is_loopback_peer(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.is_v6() && address.to_v6().is_loopback();
}

}  // namespace

boost::system::error_code listen_on_loopback(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint{asio::ip::make_address_v4("127.0.0.1"), port};
  acceptor.open(endpoint.protocol(), ec);
  // A fixed port is bound again right after a stop, beside the connections left in TIME_WAIT
  // there (Linux still lets no second listener share it).
  if (!ec && port != 0) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

asio::awaitable<void> accept_loopback_connections(tcp::acceptor& acceptor, sync::CancellationToken shutdown,
                                                  ConnectionSlots& slots, ServeAccepted serve) {
  std::chrono::milliseconds backoff{0};
  while (!shutdown.is_cancelled()) {
    auto accepted = co_await (shutdown.cancelled() || acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                                                                            asio::as_tuple(asio::use_awaitable)));
    if (accepted.index() == 0) break;
    auto [ec, socket] = std::get<1>(std::move(accepted));
    if (ec) {
      if (shutdown.is_cancelled() || ec == asio::error::operation_aborted) break;
      backoff = std::clamp(backoff * 2, kFirstAcceptBackoff, kLastAcceptBackoff);
      asio::steady_timer pause{acceptor.get_executor(), backoff};
      auto waited = co_await (shutdown.cancelled() || pause.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (waited.index() == 0) break;
      continue;
    }
    backoff = std::chrono::milliseconds{0};
    boost::system::error_code peer_ec;
    const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (peer_ec || !is_loopback_peer(peer)) {
      socket.close(peer_ec);
      continue;
    }
    // Past the capacity, this waits for the connection evicted for this one to end.
    std::optional<ConnectionSlots::Slot> slot = co_await slots.take(shutdown);
    if (!slot) {
      // Every slot serves a request: this connection is closed at once instead.
      socket.close(peer_ec);
      continue;
    }
    serve(std::move(socket), std::move(*slot));
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
}

asio::awaitable<void> stop_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, sync::CancellationToken shutdown,
                                       sync::CancellationToken loop_done, std::chrono::steady_clock::duration grace) {
  shutdown.cancel();
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer grace_timer{executor, grace};
  auto ended = co_await (loop_done.cancelled() || grace_timer.async_wait(asio::use_awaitable));
  if (ended.index() == 1) {
    // The loop ignored the token: close the listener on its strand and wait for the loop's end.
    asio::post(acceptor->get_executor(), [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    co_await loop_done.cancelled();
  }
}

}  // namespace vuru::core::net
