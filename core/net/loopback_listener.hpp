#pragma once
// The listener, accept loop and stop of the program's own services on 127.0.0.1 (the PAC server,
// the controlled proxy): one way to bind, take connections, turn away other peers and end.
//
//   if (auto ec = listen_on_loopback(acceptor, port)) ...                     // from start()
//   co_await accept_loopback_connections(acceptor, shutdown, *slots, serve);  // the loop's task
//   loop_done.cancel();
//   ...
//   co_await stop_accept_loop(acceptor_owner, shutdown, loop_done, grace);   // from stop()

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/net/connection_slots.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::net {

// Opens `acceptor` on 127.0.0.1:`port` (0: a port the system picks) and listens; the system's code
// when a step fails.
// The one stop of a listener: the first stop() takes it, a later or concurrent one finds it taken.
class StopOnce {
 public:
  // True for the first call only.
  bool take() noexcept { return !taken_.exchange(true); }

 private:
  std::atomic<bool> taken_{false};
};

boost::system::error_code listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

// Takes one accepted connection and the slot it holds; runs on the acceptor's strand, so it
// starts the connection's work (co_spawn) and returns.
using ServeAccepted = std::function<void(boost::asio::ip::tcp::socket, ConnectionSlots::Slot)>;

// Accepts on `acceptor` until `shutdown` fires or the acceptor is closed, each connection on a
// strand of its own. After a failed accept (out of descriptors and the like) it pauses, 20 ms and
// twice as long each time up to 1 s, instead of spinning. A connection from outside 127.0.0.0/8
// and ::1, or one that finds no slot in `slots`, is closed at once; every other goes to `serve`.
// When a connection was evicted for it, the loop takes no other until that one has ended, so the
// connections held stay within the capacity, and one more waits.
// Closes the acceptor before it returns. `acceptor` and `slots` must outlive the loop.
boost::asio::awaitable<void> accept_loopback_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                         sync::CancellationToken shutdown, ConnectionSlots& slots,
                                                         ServeAccepted serve);

// Ends an accept loop: fires `shutdown`, then waits for `loop_done` at most `grace`. A loop still
// running then (it has not seen the token) has its acceptor closed on the acceptor's strand, and is
// waited for. `acceptor` keeps its owner alive until the close has run.
boost::asio::awaitable<void> stop_accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                              sync::CancellationToken shutdown, sync::CancellationToken loop_done,
                                              std::chrono::steady_clock::duration grace);

}  // namespace vuru::core::net
