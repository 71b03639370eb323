#pragma once
// PoisonableRw<T> and PoisonableMutex<T>: a value behind a blocking lock that remembers a writer
// that failed while holding it.
//
// The lock becomes poisoned when a write guard is destroyed by an exception unwinding through it,
// that is, when a writer stopped half-way and the value may be inconsistent. The mark is never
// cleared. While it is set, every read() / write() / lock() releases the lock at once and returns
// a guard that reports poisoned() and gives no access, so each caller applies its own fallback:
//
//   Settings current() { return settings_.read_or(Settings::defaults()); }
//   bool saved = settings_.with_write([&](Settings& s) { s.apply(request); });  // false: poisoned
//
// A guard created while an exception is already unwinding (inside a destructor, say) poisons only
// if a further exception unwinds through it. Read guards never poison. Guards are neither copied
// nor moved; hold one only to copy the value in or out, never across a co_await.

#include <atomic>
#include <cassert>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vuru::core::sync {

namespace detail {

// Access to the value through a held lock, or nothing when the lock was found poisoned. A guard
// given the poison mark is a writer's: it sets the mark when an exception unwinds through it.
template <class Value, class Lock>
class PoisonableGuard {
 public:
  // A guard for a poisoned lock: holds no lock, gives no access.
  PoisonableGuard() noexcept = default;
  PoisonableGuard(Lock lock, Value& value, std::atomic<bool>* poison_mark) noexcept
      : lock_{std::move(lock)},
        value_{&value},
        poison_mark_{poison_mark},
        exceptions_at_start_{std::uncaught_exceptions()} {}
  PoisonableGuard(const PoisonableGuard&) = delete;
  PoisonableGuard& operator=(const PoisonableGuard&) = delete;
  ~PoisonableGuard() {
    // Runs before `lock_` is released, so no other thread sees the value without the mark.
    if (poison_mark_ != nullptr && std::uncaught_exceptions() > exceptions_at_start_) {
      poison_mark_->store(true, std::memory_order_release);
    }
  }

  bool poisoned() const noexcept { return value_ == nullptr; }
  explicit operator bool() const noexcept { return value_ != nullptr; }

  Value& operator*() const noexcept {
    assert(value_ != nullptr);
    return *value_;
  }
  Value* operator->() const noexcept {
    assert(value_ != nullptr);
    return value_;
  }

 private:
  Lock lock_;
  Value* value_ = nullptr;
  std::atomic<bool>* poison_mark_ = nullptr;
  int exceptions_at_start_ = 0;
};

template <class T, class Mutex>
class PoisonableBase {
 public:
  using WriteGuard = PoisonableGuard<T, std::unique_lock<Mutex>>;

  // Runs `fn(T&)` under the exclusive lock and returns true; returns false without running it
  // when the lock is poisoned. An exception from `fn` poisons the lock and propagates.
  template <class Fn>
  bool with_write(Fn&& fn) {
    WriteGuard guard = lock_exclusive();
    if (guard.poisoned()) return false;
    std::forward<Fn>(fn)(*guard);
    return true;
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

  // Sets the mark as a failed writer would; for tests of the callers' fallbacks.
  void poison_for_test() noexcept {
    std::lock_guard lock{mutex_};
    poisoned_.store(true, std::memory_order_release);
  }

 protected:
  PoisonableBase() = default;
  explicit PoisonableBase(T value) : value_{std::move(value)} {}

  WriteGuard lock_exclusive() {
    std::unique_lock lock{mutex_};
    if (is_poisoned()) return WriteGuard{};
    return WriteGuard{std::move(lock), value_, &poisoned_};
  }

  mutable Mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace detail

// Many readers or one writer (std::shared_mutex).
template <class T>
class PoisonableRw : public detail::PoisonableBase<T, std::shared_mutex> {
  using Base = detail::PoisonableBase<T, std::shared_mutex>;

 public:
  using ReadGuard = detail::PoisonableGuard<const T, std::shared_lock<std::shared_mutex>>;
  using WriteGuard = typename Base::WriteGuard;

  PoisonableRw() = default;
  explicit PoisonableRw(T value) : Base{std::move(value)} {}

  // Shared access, waiting while a writer holds the lock; a poisoned guard when poisoned.
  ReadGuard read() const {
    std::shared_lock lock{this->mutex_};
    if (this->is_poisoned()) return ReadGuard{};
    return ReadGuard{std::move(lock), this->value_, nullptr};
  }

  // Exclusive access, waiting for readers and writers; a poisoned guard when poisoned.
  WriteGuard write() { return this->lock_exclusive(); }

  // A copy of the value, or `fallback` when poisoned.
  T read_or(T fallback) const {
    ReadGuard guard = read();
    if (guard.poisoned()) return fallback;
    return *guard;
  }
};

// One holder at a time (std::mutex); every holder counts as a writer.
template <class T>
class PoisonableMutex : public detail::PoisonableBase<T, std::mutex> {
  using Base = detail::PoisonableBase<T, std::mutex>;

 public:
  using Guard = typename Base::WriteGuard;

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : Base{std::move(value)} {}

  // Exclusive access; a poisoned guard when poisoned.
  Guard lock() { return this->lock_exclusive(); }

  // A copy of the value, or `fallback` when poisoned.
  T read_or(T fallback) const {
    std::lock_guard lock{this->mutex_};
    if (this->is_poisoned()) return fallback;
    return this->value_;
  }
};

}  // namespace vuru::core::sync
