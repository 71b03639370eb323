#pragma once
// A back-off timer for tests of the reconnect loops: every delay asked for is recorded, and a
// back-off second lasts `second` of steady time (1 ms unless given), so that a loop against a
// service that stays down neither sleeps for real seconds nor spins. A held timer's waits end
// only with their token: the loop stays in its first back-off.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/control/reconnect.hpp"

namespace vuru::test {

class TestBackoffTimer final : public core::control::BackoffTimer {
 public:
  explicit TestBackoffTimer(std::chrono::nanoseconds second = std::chrono::milliseconds{1}) : second_{second} {}

  static std::shared_ptr<TestBackoffTimer> held() {
    auto timer = std::make_shared<TestBackoffTimer>();
    timer->second_.reset();
    return timer;
  }

  boost::asio::awaitable<bool> wait(std::chrono::seconds delay, core::sync::CancellationToken token) override {
    {
      std::lock_guard lock{mutex_};
      delays_.push_back(delay);
    }
    if (!second_) {
      co_await token.cancelled();
      co_return false;
    }
    co_return co_await core::control::sleep_unless_cancelled(*second_ * delay.count(), std::move(token));
  }

  // The delays asked for so far, in order.
  std::vector<std::chrono::seconds> delays() const {
    std::lock_guard lock{mutex_};
    return delays_;
  }

 private:
  std::optional<std::chrono::nanoseconds> second_;  // none: held
  mutable std::mutex mutex_;
  std::vector<std::chrono::seconds> delays_;
};

}  // namespace vuru::test
