#pragma once
// A bound on how often one kind of event reaches the log: at most a number of lines per window,
// the rest counted, so that the next line written can say how many were left out.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vuru::core::tunnel_http {

class LogRate {
 public:
  using Clock = std::chrono::steady_clock;

  LogRate(std::uint32_t lines_per_window, Clock::duration window) noexcept
      : lines_per_window_{lines_per_window}, window_{window} {}

  // Whether an event at `now` is logged: the events left out since the last one logged (0 when
  // none was), or nothing when this one is left out too. Thread-safe.
  std::optional<std::uint64_t> admit(Clock::time_point now) {
    std::lock_guard lock{mutex_};
    if (lines_ == 0 || now - window_start_ >= window_) {
      window_start_ = now;
      lines_ = 0;
    }
    if (lines_ >= lines_per_window_) {
      ++left_out_;
      return std::nullopt;
    }
    ++lines_;
    const std::uint64_t left_out = left_out_;
    left_out_ = 0;
    return left_out;
  }

 private:
  const std::uint32_t lines_per_window_;
  const Clock::duration window_;
  std::mutex mutex_;
  Clock::time_point window_start_{};
  std::uint32_t lines_ = 0;  // logged in the current window
  std::uint64_t left_out_ = 0;
};

}  // namespace vuru::core::tunnel_http
