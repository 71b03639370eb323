#pragma once
// EntryGate: lets any number of threads pass through a short section without a lock until the
// gate is closed; close() returns once nobody is inside, and nobody enters after it. Used where a
// thread hands work to a queue or an io_context that may be going away.

#include <atomic>
#include <cstdint>
#include <thread>

namespace vuru::test {

class EntryGate {
 public:
  // False once the gate is closed: the section must be skipped. A true return must be paired
  // with leave().
  bool enter() noexcept {
    if ((state_.fetch_add(kInside) & kClosed) == 0) return true;
    leave();
    return false;
  }
  void leave() noexcept { state_.fetch_sub(kInside); }

  // Closes the gate and waits for those inside to leave (their sections are short and never block).
  void close() noexcept {
    state_.fetch_or(kClosed);
    while ((state_.load() & ~kClosed) != 0) std::this_thread::yield();
  }

 private:
  static constexpr std::uint64_t kClosed = 1;
  static constexpr std::uint64_t kInside = 2;
  std::atomic<std::uint64_t> state_{0};
};

}  // namespace vuru::test
