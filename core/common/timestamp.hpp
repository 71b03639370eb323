#pragma once
// Timestamp: an instant (seconds and nanoseconds since the Unix epoch) together with the UTC offset
// it was written with. Equality and ordering look at the instant only, so 08:00Z and 16:00+08:00
// compare equal. Text form: RFC 3339.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace vuru::core {

// Why a text is not an RFC 3339 time, or why a time has no RFC 3339 form, in words.
struct TimeError {
  std::string reason;
};

class Timestamp {
 public:
  static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

  // The Unix epoch, UTC.
  constexpr Timestamp() noexcept = default;

  // `nanoseconds` must be below one second.
  static Timestamp from_unix(std::int64_t seconds, std::uint32_t nanoseconds = 0,
                             std::int32_t offset_seconds = 0) noexcept;
  static Timestamp from_unix_millis(std::int64_t millis, std::int32_t offset_seconds = 0) noexcept;
  // The system wall clock, offset zero.
  static Timestamp now_utc() noexcept;

  // What may stand between the date and the time.
  enum class DateTimeSeparator {
    t_or_space,  // "T", "t" or a space
    any_ascii,   // any one ASCII character
  };

  // RFC 3339 date-time: "YYYY-MM-DD", the separator, "hh:mm:ss", an optional fraction of any
  // length (digits after the ninth are dropped), then "Z", "z" or "+hh:mm"/"-hh:mm". The offset
  // is required. A leap second is accepted only as 23:59:60 UTC and read as 23:59:59.999999999.
  static Result<Timestamp, TimeError> parse_rfc3339(std::string_view text,
                                                    DateTimeSeparator separator = DateTimeSeparator::t_or_space);

  // "YYYY-MM-DDThh:mm:ss", then "." and the fraction without trailing zeros when it is not zero,
  // then "Z" for offset zero or "+hh:mm"/"-hh:mm". Fails for a local year outside 0..9999, an offset
  // with seconds, or an offset of 24 hours or more.
  Result<std::string, TimeError> format_rfc3339() const;

  std::int64_t unix_seconds() const noexcept { return seconds_; }
  std::uint32_t nanoseconds() const noexcept { return nanos_; }
  std::int32_t offset_seconds() const noexcept { return offset_seconds_; }
  // Milliseconds since the epoch, rounded towards negative infinity.
  std::int64_t unix_millis() const noexcept;
  // The same instant, shown with another offset.
  Timestamp with_offset(std::int32_t offset_seconds) const noexcept;

  friend bool operator==(const Timestamp& a, const Timestamp& b) noexcept {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) noexcept {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
  std::int32_t offset_seconds_ = 0;
};

// `time` as "YYYY-MM-DDThh:mm:ss[.fraction]Z" (the offset is dropped, the instant kept); the Unix
// seconds in decimal when the year has no four-digit form.
std::string format_utc_rfc3339(const Timestamp& time);
// The wall clock now in that form.
std::string now_rfc3339();

}  // namespace vuru::core
