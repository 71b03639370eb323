/*
 * Turns ids and times into text and hands it to string(), so a concrete sink needs no code for
 * either.
 */
#include "core/json/sink.hpp"

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core::json {

void Sink::value(const Uuid& id) { string(id.to_string()); }

Result<void, Error> Sink::value(const Timestamp& time) {
  auto text = time.format_rfc3339();
  if (!text) return Error{std::move(text).error().reason};
  string(*text);
  return {};
}

}  // namespace vuru::core::json
