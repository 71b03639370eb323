/*
 * Turns JSON strings into timestamps and back; the optional codec handles null itself and passes
 * any other value to the plain one, so both accept the same texts.
 */
#include "core/usage/date_time.hpp"

#include <utility>

#include "core/json/messages.hpp"

namespace vuru::core::usage {

Result<Timestamp, TimeError> parse_datetime(std::string_view text) {
  return Timestamp::parse_rfc3339(text, Timestamp::DateTimeSeparator::any_ascii);
}

Result<void, json::Error> DateTimeCodec::read(json::Source& src, Timestamp& out) {
  VURU_TRY(text, src.read_string(json::kTimestampExpected));
  auto time = parse_datetime(text);
  // A string that is no date-time becomes a JSON error with the parser's reason, placed at a
  // position by the source.
  if (!time) return src.fix_position(json::custom_error(std::move(time).error().reason));
  out = *time;
  return {};
}

Result<void, json::Error> DateTimeCodec::write(json::Sink& sink, const Timestamp& value) { return sink.value(value); }

Result<void, json::Error> OptionalDateTimeCodec::read(json::Source& src, std::optional<Timestamp>& out) {
  VURU_TRY(is_null, src.take_null());
  if (is_null) {
    out.reset();
    return {};
  }
  // Read into a local first, so a failed read leaves `out` as it was.
  Timestamp time;
  if (auto r = DateTimeCodec::read(src, time); !r) return r;
  out = time;
  return {};
}

Result<void, json::Error> OptionalDateTimeCodec::write(json::Sink& sink, const std::optional<Timestamp>& value) {
  if (!value) {
    sink.null();
    return {};
  }
  return sink.value(*value);
}

}  // namespace vuru::core::usage
