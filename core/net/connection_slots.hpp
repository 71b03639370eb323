#pragma once
// ConnectionSlots: the connections one listener holds at once, at most its capacity, so that a
// local process opening connections without end uses up slots, not the process's descriptors.
//
//   auto slot = co_await slots->take(shutdown);  // on accept; none: close the new socket
//   slot->receive(due);                          // waiting for the peer: may be evicted
//   co_await (slot->evicted().cancelled() || read(...));
//   if (!slot->serve()) co_return;               // serving a request: never evicted
//
// A connection that waits for its peer (for a request, its head or its body, a TLS handshake)
// stands by the time its next progress is due: the later, the more it has made of the time it
// had. A new connection takes a free slot. When none is free, the waiting connection whose
// progress is due first is evicted: its token fires, and the new connection waits until it has
// given its slot back. So at no moment do more connections hold a slot than the capacity, an
// evicted one included until it ends. When every connection serves a request, the new one is
// refused. An evicted connection can no longer start serving: serve() tells it to end.
//
// Thread safety: every member may be called from any thread; a Slot is used by its connection.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sync/cancellation.hpp"

namespace vuru::core::net {

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  using Clock = std::chrono::steady_clock;

  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot();  // gives the slot back

    // Fires when this connection was evicted to make room, or when the parent token given to
    // take() fires. A connection that sees it ends at once: a new one waits for its slot.
    const sync::CancellationToken& evicted() const noexcept { return token_; }

    // Marks the connection as waiting for its peer, evictable, its next progress due at `due`.
    void receive(Clock::time_point due);
    // Marks the connection as serving a request: never evicted. False when it was evicted
    // already; the connection then ends instead.
    [[nodiscard]] bool serve();

   private:
    friend class ConnectionSlots;
    Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, sync::CancellationToken token)
        : owner_{std::move(owner)}, id_{id}, token_{std::move(token)} {}
    std::shared_ptr<ConnectionSlots> owner_;
    std::uint64_t id_ = 0;
    sync::CancellationToken token_;
  };

  // `first_progress`: how long a new connection has for its first progress, its standing until
  // it marks itself.
  static std::shared_ptr<ConnectionSlots> create(std::size_t capacity, std::chrono::milliseconds first_progress);

  // A slot for a new connection, waiting for its peer, its token a child of `parent`; when the
  // capacity is taken, after the eviction it makes has ended. Nothing when every connection
  // serves a request, or when `parent` fires first.
  boost::asio::awaitable<std::optional<Slot>> take(sync::CancellationToken parent);

  // How many slots are taken now, by evicted connections that have not ended as well.
  std::size_t in_use() const;
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  enum class Phase { receiving, serving, evicted };
  struct Holder {
    sync::CancellationToken token;
    sync::CancellationToken ended;  // fired when the slot is given back
    Phase phase = Phase::receiving;
    Clock::time_point due;
  };
  ConnectionSlots(std::size_t capacity, std::chrono::milliseconds first_progress)
      : capacity_{capacity}, first_progress_{first_progress} {}
  // What take() finds, with the mutex held: a free slot, taken for the new connection; else the
  // end of a connection that gives its slot back soon, the receiving one due first (evicted for
  // it: its token to cancel) or one evicted already; else nothing, every connection serving.
  struct Admission {
    std::optional<std::uint64_t> id;
    std::optional<sync::CancellationToken> ended;
    std::optional<sync::CancellationToken> evict;
  };
  Admission admit_locked(const sync::CancellationToken& token);
  void release(std::uint64_t id);
  void mark(std::uint64_t id, Phase phase, Clock::time_point due);
  bool start_serving(std::uint64_t id);

  const std::size_t capacity_;
  const std::chrono::milliseconds first_progress_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Holder> holders_;
};

}  // namespace vuru::core::net
