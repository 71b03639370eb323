/*
 * Merges server reads, local connection items and the strand's own events into one sequence that
 * the relay pulls with next(). Inbox events and local arrivals only nudge the reads mailbox, so
 * take() sleeps on that one mailbox and polls the sources again after a wake. start() connects the
 * inbox's nudge and so has to come before the first wait. Events that arrive while
 * await_handshake() looks for one outcome go to pending_, which next() empties first.
 */
#include "core/tunnel_ws/relay_inbound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <utility>
#include <vector>

#include "core/sync/first_of.hpp"

namespace vuru::core::tunnel_ws {
namespace {

namespace asio = boost::asio;
namespace pb = ::vexlin::vuru::v1;
using Inbox = StrandQueue<RelayEvent>;

// Passes on the Closed result too, as its last event, so the relay learns that no more requests
// will come. It also ends when the inbox refuses an event.
asio::awaitable<void> forward_disconnects(WebSocketInspector::Disconnects::Receiver requests, Inbox inbox) {
  for (;;) {
    DisconnectArrival received = co_await requests.recv();
    const bool last = std::holds_alternative<sync::Closed>(received);
    RelayEvent event{std::in_place_type<DisconnectArrival>, std::move(received)};
    auto queued = co_await inbox.send(std::move(event));
    if (last || !queued) co_return;
  }
}

// What the handshake task waits for: the abort (nothing) or the handshake's result.
using HandshakeWait = std::optional<Result<OpenedLocalWebSocket, LocalForwardError>>;

asio::awaitable<HandshakeWait> abort_of(sync::CancellationToken abort) {
  co_await abort.cancelled();
  co_return HandshakeWait{};
}

asio::awaitable<HandshakeWait> handshake_of(pb::WebSocketOpen open, project_tree::SharedIndexedTree tree,
                                            WebSocketTunnelLimits limits) {
  auto opened = co_await open_local_connection(std::move(open), std::move(tree), limits);
  co_return HandshakeWait{std::move(opened)};
}

// The handshake of one tunnel; its outcome goes into the inbox, an abort included.
asio::awaitable<void> run_handshake(sync::CancellationToken abort, pb::WebSocketOpen open,
                                    project_tree::SharedIndexedTree tree, WebSocketTunnelLimits limits,
                                    std::uint64_t tunnel, Inbox inbox) {
  // Stays Kind::cancelled unless a result or a failure replaces it below.
  HandshakeOutcome outcome;
  try {
    // A handshake that finished with the abort is dropped with it: the abort goes first. Named
    // waits: GCC 12 mishandles temporaries built inside a co_await expression.
    auto aborted = abort_of(abort);
    auto handshake = handshake_of(std::move(open), std::move(tree), limits);
    std::vector<HandshakeWait> arrived = co_await sync::first_of<HandshakeWait>(std::move(aborted), std::move(handshake));
    // Both waits may have arrived together. The token is asked again, so a result that raced the
    // abort is not reported, and its connection is dropped when `arrived` is destroyed.
    for (auto& wait : arrived) {
      if (wait.has_value() && !abort.is_cancelled()) {
        outcome = HandshakeOutcome{HandshakeOutcome::Kind::finished, std::move(wait), {}};
      }
    }
  } catch (const boost::system::system_error& e) {
    // An abort that cancelled the task at another await is a cancellation, not a panic.
    if (e.code() != asio::error::operation_aborted) {
      outcome = HandshakeOutcome{HandshakeOutcome::Kind::panicked, std::nullopt, e.what()};
    }
  } catch (const std::exception& e) {
    outcome = HandshakeOutcome{HandshakeOutcome::Kind::panicked, std::nullopt, e.what()};
  } catch (...) {
    outcome = HandshakeOutcome{HandshakeOutcome::Kind::panicked, std::nullopt, "unknown failure"};
  }
  // Sent after an abort or a failure too, because await_handshake() returns only on this tunnel's
  // arrival or a closed inbox.
  RelayEvent event{std::in_place_type<HandshakeArrival>, HandshakeArrival{tunnel, std::move(outcome)}};
  (void)co_await inbox.send(std::move(event));
}

// An item `local` has read, if any.
std::optional<RelayEvent> take_local(LocalSource local) {
  if (local.connection == nullptr) return std::nullopt;
  std::optional<LocalItem> item = local.connection->try_take();
  if (!item) return std::nullopt;
  return RelayEvent{std::in_place_type<LocalArrival>, LocalArrival{local.tunnel, std::move(*item)}};
}

}  // namespace

RelayInbound::RelayInbound(const asio::any_io_executor& executor, WorkStream& stream)
    : executor_{executor}, stream_{stream}, inbox_{executor, kInboxCapacity} {}

void RelayInbound::start(WebSocketInspector::Disconnects::Receiver disconnects, const sync::CancellationToken& worker) {
  // Reads come on the stream's thread; one that comes once the relay is gone is dropped.
  stream_.deliver_reads_to([reads = reads_.sender()](DeliveredRead read) { (void)reads.push(std::move(read)); });
  // Wakes take(), which waits on reads_ only; without the nudge an event could sit in the inbox
  // until the next server read.
  inbox_.notify_on_arrival([reads = reads_.sender()] { reads.nudge(); });
  disconnects_end_.spawn(executor_, forward_disconnects(std::move(disconnects), inbox_), disconnects_cancel_.slot());
  stop_.start(executor_, worker, [inbox = inbox_]() -> asio::awaitable<void> {
    RelayEvent event{std::in_place_type<StopRequested>};
    (void)co_await inbox.send(std::move(event));
  });
}

asio::awaitable<void> RelayInbound::close() {
  // Closed first, so a request the forwarder still holds is refused; the cancellation then ends a
  // forwarder waiting in recv(), which the wait below depends on.
  inbox_.close();
  disconnects_cancel_.emit(asio::cancellation_type::terminal);
  co_await disconnects_end_.wait();
  co_await stop_.close();
}

asio::awaitable<std::optional<RelayEvent>> RelayInbound::next(LocalSource local) {
  if (!pending_.empty()) {
    std::optional<RelayEvent> event{std::move(pending_.front())};
    pending_.pop_front();
    co_return event;
  }
  co_return co_await take(local);
}

// The next read of the stream, item of the local connection or event of the inbox, taken from the
// three in turn, waiting while all are empty.
asio::awaitable<std::optional<RelayEvent>> RelayInbound::take(LocalSource local) {
  for (;;) {
    // From the initial 0, the first pass has turn 1 and tries inbox, local, reads; the next has
    // turn 2 and tries local, reads, inbox; then turn 0 tries reads, local, inbox. A pass that
    // finds nothing uses up its turn as well.
    turn_ = (turn_ + 1) % 3;
    if (turn_ == 1) {
      if (auto event = inbox_.try_take()) co_return std::optional<RelayEvent>{std::move(*event)};
    }
    if (turn_ != 0) {
      if (auto item = take_local(local)) co_return item;
    }
    if (auto read = reads_.try_recv()) {
      stream_.taken();
      if (*read) co_return std::optional<RelayEvent>{std::in_place, std::in_place_type<ServerRead>, std::move(**read)};
      // The inbound side has ended: the stream says how.
      ServerRead end = co_await stream_.read();
      co_return std::optional<RelayEvent>{std::in_place, std::in_place_type<ServerRead>, std::move(end)};
    }
    if (turn_ == 0) {
      if (auto item = take_local(local)) co_return item;
    }
    auto event = inbox_.try_take();
    if (event) co_return std::optional<RelayEvent>{std::move(*event)};
    // Reached only after reads and local items came up empty in this pass, so a closed inbox does
    // not hide what those two already hold.
    if (event.error() == sync::TryRecvError::closed) co_return std::nullopt;
    co_await reads_.wait_ready();
  }
}

bool RelayInbound::take_pending_handshake(std::uint64_t tunnel) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    const auto* handshake = std::get_if<HandshakeArrival>(&*it);
    if (handshake != nullptr && handshake->tunnel == tunnel) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

asio::awaitable<void> RelayInbound::await_handshake(std::uint64_t tunnel) {
  if (take_pending_handshake(tunnel)) co_return;
  for (;;) {
    // Uses take() because next() would hand back the events just set aside. When waiting for
    // tunnel 3, a server read followed by the outcomes of tunnels 2 and 3 leaves the read and
    // tunnel 2's outcome in pending_, in that order.
    auto next = co_await take(LocalSource{});
    if (!next) co_return;
    const auto* handshake = std::get_if<HandshakeArrival>(&*next);
    if (handshake != nullptr && handshake->tunnel == tunnel) co_return;
    pending_.push_back(std::move(*next));
  }
}

void RelayInbound::spawn_handshake(sync::CancellationToken abort, pb::WebSocketOpen open,
                                   project_tree::SharedIndexedTree tree, WebSocketTunnelLimits limits,
                                   std::uint64_t tunnel) {
  // The task works on its own copies and not on this object; close() does not wait for it.
  asio::co_spawn(executor_,
                 run_handshake(std::move(abort), std::move(open), std::move(tree), limits, tunnel, inbox_),
                 asio::detached);
}

void RelayInbound::watch(LocalWebSocket& connection) {
  connection.notify_on_arrival([reads = reads_.sender()] { reads.nudge(); });
}

}  // namespace vuru::core::tunnel_ws
