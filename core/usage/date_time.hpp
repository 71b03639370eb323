#pragma once
// The date-time of the usage records and the time-series request: RFC 3339 with any one ASCII
// character between date and time, held as a Timestamp (the instant and the offset it was given
// with) and written back in the Timestamp's RFC 3339 form ("T", the fraction only when it is not
// zero and without trailing zeros, "Z" for offset zero, the offset kept otherwise).

#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/timestamp.hpp"
#include "core/json/json.hpp"

namespace vuru::core::usage {

Result<Timestamp, TimeError> parse_datetime(std::string_view text);

// The codecs of date-time members: a JSON string read by parse_datetime.
struct DateTimeCodec {
  static Result<void, json::Error> read(json::Source& src, Timestamp& out);
  static Result<void, json::Error> write(json::Sink& sink, const Timestamp& value);
};
// Null reads as none and none is written as null.
struct OptionalDateTimeCodec {
  static Result<void, json::Error> read(json::Source& src, std::optional<Timestamp>& out);
  static Result<void, json::Error> write(json::Sink& sink, const std::optional<Timestamp>& value);
};

}  // namespace vuru::core::usage
