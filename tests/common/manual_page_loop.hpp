#pragma once
// A page channel's loop that a test or benchmark turns by hand, with a clock that moves only when
// it is told to. One thread only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>

#include "desktop/shell/page_channel.hpp"

namespace vuru::testing {

class ManualPageLoop final : public desktop::shell::PageLoop {
 public:
  using milliseconds = std::chrono::milliseconds;

  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  void post_after(milliseconds delay, std::function<void()> fn) override { (void)start_timer(delay, std::move(fn)); }
  TimerId start_timer(milliseconds delay, std::function<void()> fn) override {
    timers_.emplace(++last_id_, Timer{now_ + delay, std::move(fn)});
    return last_id_;
  }
  void cancel_timer(TimerId timer) override { cancelled_unknown_ += timers_.erase(timer) == 1 ? 0 : 1; }

  // Runs what is posted, and what that posts.
  void run() {
    while (!posted_.empty()) {
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
    }
  }
  // Moves the clock on by `by`, running the timers that come due in their order.
  void advance(milliseconds by) {
    const milliseconds end = now_ + by;
    for (;;) {
      run();
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == timers_.end()) break;
      now_ = next->second.due;
      auto fn = std::move(next->second.fn);
      timers_.erase(next);
      fn();
    }
    now_ = end;
  }
  std::size_t timers() const { return timers_.size(); }
  // Cancellations of a timer that had run or never was (the channel makes none).
  std::size_t cancelled_unknown() const { return cancelled_unknown_; }

 private:
  struct Timer {
    milliseconds due;
    std::function<void()> fn;
  };
  std::deque<std::function<void()>> posted_;
  std::map<TimerId, Timer> timers_;
  TimerId last_id_ = 0;
  milliseconds now_{0};
  std::size_t cancelled_unknown_ = 0;
};

}  // namespace vuru::testing
