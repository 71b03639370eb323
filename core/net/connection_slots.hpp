#pragma once
// ConnectionSlots: the connections one listener holds at once, at most its capacity, so that a
// local process opening connections without end uses up slots, not the process's descriptors.
//
//   auto slot = slots->take(shutdown);        // on accept; none: close the new socket
//   slot->set_idle(true);                     // waiting for a request: may be closed to make room
//   co_await (slot->evicted().cancelled() || read_head(...));
//
// A new connection takes a free slot. When none is free, the connection that has held its slot
// longest among those that are idle (between requests, or before a request's head is complete)
// is evicted: its token fires and its slot passes to the new connection at once. When no
// connection is idle, every slot serves a request and the new connection is refused.
//
// Thread safety: every member may be called from any thread; a Slot is used by its connection.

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
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot();  // gives the slot back, unless it was evicted

    // Fires when this connection was evicted to make room, or when the parent token given to
    // take() fires. A connection that sees it ends at its next wait for a request.
    const sync::CancellationToken& evicted() const noexcept { return token_; }

    // Marks the connection as waiting for a request (evictable) or serving one (not).
    void set_idle(bool idle);

   private:
    friend class ConnectionSlots;
    Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, sync::CancellationToken token)
        : owner_{std::move(owner)}, id_{id}, token_{std::move(token)} {}
    std::shared_ptr<ConnectionSlots> owner_;
    std::uint64_t id_ = 0;
    sync::CancellationToken token_;
  };

  static std::shared_ptr<ConnectionSlots> create(std::size_t capacity);

  // A slot for a new connection, idle, its token a child of `parent`; nothing when the capacity
  // is taken by connections that all serve a request.
  std::optional<Slot> take(const sync::CancellationToken& parent);

  // How many slots are taken now.
  std::size_t in_use() const;
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  struct Holder {
    sync::CancellationToken token;
    bool is_idle = true;
  };
  explicit ConnectionSlots(std::size_t capacity) : capacity_{capacity} {}
  void release(std::uint64_t id);
  void mark(std::uint64_t id, bool idle);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Holder> holders_;  // by id: the oldest first
};

}  // namespace vuru::core::net
