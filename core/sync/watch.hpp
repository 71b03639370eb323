#pragma once
// Watch<T>: a single-producer channel that holds only the latest value.
//
//   Watch<Context>::Sender context{Context{}};
//   auto rx = context.subscribe();
//   context.send(next);                            // replaces the value, wakes receivers
//   while (co_await rx.changed()) use(rx.borrow());  // ends once the sender is gone
//
// Every value carries a version. A receiver remembers the version it last saw: subscribe() and a
// copy of a receiver start from the version current at that moment, and changed() and
// borrow_and_update() mark the current version seen. Receivers that fall behind see only the
// latest value, never a queue of old ones.
//
// Thread safety: the sender and receivers may be used from any thread; one Receiver object is used
// by one coroutine at a time (copy it for another). changed() resumes on the executor of the
// coroutine that awaits it. Cancelling a waiting changed() leaves the receiver's seen version as it
// was and ends by throwing system_error(operation_aborted), as Asio's own operations do. It
// always passes once through the executor, even when a change is already there.

#include "core/common/result.hpp"
#include "core/sync/closed.hpp"
#include "core/sync/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vuru::core::sync {

template <class T>
class Watch {
  struct State;

 public:
  class Receiver;

  // The only writer of the value. Move-only; destroying it closes the channel (receivers keep
  // the last value and their changed() reports Closed once they have seen it).
  class Sender {
   public:
    explicit Sender(T initial) : state_{std::make_shared<State>(std::move(initial))} {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    Sender(const Sender&) = delete;
    ~Sender() {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      state_->has_sender = false;
      state_->waiters.wake_all();
    }

    // Replaces the value and wakes every receiver.
    void send(T value) const {
      send_modify([&value](T& current) { current = std::move(value); });
    }

    // Changes the value in place and wakes every receiver. `modify(T&)` runs under the channel's
    // lock: it must not use this channel.
    template <class Modify>
    void send_modify(Modify&& modify) const {
      send_if_modified([&modify](T& current) {
        std::forward<Modify>(modify)(current);
        return true;
      });
    }

    // Runs `modify(T&) -> bool` under the channel's lock; when it returns true the change is
    // published as a new version and receivers are woken. Returns what `modify` returned.
    template <class Modify>
    bool send_if_modified(Modify&& modify) const {
      std::lock_guard lock{state_->mutex};
      if (!std::forward<Modify>(modify)(state_->value)) return false;
      ++state_->version;
      state_->waiters.wake_all();
      return true;
    }

    T borrow() const {
      std::lock_guard lock{state_->mutex};
      return state_->value;
    }

    // A receiver that counts the current value as seen.
    Receiver subscribe() const { return Receiver{state_}; }

    std::size_t receiver_count() const {
      std::lock_guard lock{state_->mutex};
      return state_->receivers;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(const Receiver& other) : Receiver{other.state_} {
      std::lock_guard lock{state_->mutex};
      seen_ = other.seen_;
    }
    Receiver& operator=(Receiver other) noexcept {
      std::swap(state_, other.state_);
      std::swap(seen_, other.seen_);
      return *this;
    }
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      --state_->receivers;
    }

    // A copy of the current value; does not mark it seen.
    T borrow() const {
      std::lock_guard lock{state_->mutex};
      return state_->value;
    }

    // A copy of the current value, marked seen.
    T borrow_and_update() {
      std::lock_guard lock{state_->mutex};
      seen_ = state_->version;
      return state_->value;
    }

    // Whether a value newer than the one last seen is there.
    bool has_changed() const {
      std::lock_guard lock{state_->mutex};
      return state_->version != seen_;
    }

    // Waits until a value newer than the one last seen is there and marks it seen; Closed when
    // the sender is gone and no unseen value is left. The receiver must outlive the wait.
    boost::asio::awaitable<Result<void, Closed>> changed() {
      const std::shared_ptr<State> state = state_;
      co_return co_await wait_until<Result<void, Closed>>(
          state->mutex, state->waiters, [this]() -> std::optional<Result<void, Closed>> {
            if (state_->version != seen_) {
              seen_ = state_->version;
              return Result<void, Closed>{};
            }
            if (!state_->has_sender) return Result<void, Closed>{Closed{}};
            return std::nullopt;
          });
    }

   private:
    friend class Sender;

    explicit Receiver(std::shared_ptr<State> state) : state_{std::move(state)} {
      std::lock_guard lock{state_->mutex};
      ++state_->receivers;
      seen_ = state_->version;
    }

    std::shared_ptr<State> state_;
    std::uint64_t seen_ = 0;
  };

 private:
  struct State {
    explicit State(T initial) : value{std::move(initial)} {}

    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool has_sender = true;
    std::size_t receivers = 0;
    WaitList waiters;
  };
};

}  // namespace vuru::core::sync
