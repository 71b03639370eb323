/*
 * Turns a pending string into a Uuid or Timestamp; text that was read but does not parse becomes a
 * custom error, passed through the source's fix_position before it is returned.
 */
#include "core/json/codec.hpp"

namespace vuru::core::json {

Result<Uuid, Error> read_uuid(Source& src) {
  VURU_TRY(text, src.read_string(kUuidExpected));
  auto id = Uuid::parse(text);
  if (!id) return src.fix_position(custom_error("UUID parsing failed: " + id.error().reason));
  return *id;
}

Result<Timestamp, Error> read_timestamp(Source& src) {
  VURU_TRY(text, src.read_string(kTimestampExpected));
  auto time = Timestamp::parse_rfc3339(text);
  if (!time) return src.fix_position(custom_error(std::move(time).error().reason));
  return *time;
}

}  // namespace vuru::core::json
