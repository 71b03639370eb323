// The UUID tool: batches of version 4 or version 7 UUIDs as lines, a JSON array or an SQL list.

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/common/uuid.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::uint64_t kMaxUuids = 1000;

// Version 7 (RFC 9562): 48-bit Unix milliseconds, then a 12-bit counter in rand_a and 62 random
// bits. Within one millisecond, or while the clock stands still or steps back, the counter goes
// up, so the values of this process come out in increasing order.
Uuid uuid_v7() {
  static std::mutex mutex;
  static std::uint64_t last_millis = 0;
  static std::uint16_t counter = 0;

  Uuid::Bytes bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  std::uint64_t millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  {
    std::lock_guard lock(mutex);
    if (millis > last_millis) {
      last_millis = millis;
      // A random start in the lower half leaves room to count up.
      counter = static_cast<std::uint16_t>(((bytes[6] << 8) | bytes[7]) & 0x07FF);
    } else {
      millis = last_millis;
      if (++counter > 0x0FFF) {
        // Counter exhausted: borrow the next millisecond.
        millis = ++last_millis;
        counter = 0;
      }
    }
  }
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(millis >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 8) & 0x0F));
  bytes[7] = static_cast<std::uint8_t>(counter & 0xFF);
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid(bytes);
}

}  // namespace

CoreResult<ToolOutput> generate_uuids(const ToolboxExecuteRequest& request) {
  const std::uint64_t count = std::clamp<std::uint64_t>(detail::option_whole(request.options, "count").value_or(1), 1, kMaxUuids);
  const std::string variant = detail::option_text(request.options, "variant", "v4");
  const std::string format = detail::option_text(request.options, "output_format", "lower");

  boost::json::array values;
  std::vector<std::string> texts;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string text = (variant == "v7" ? uuid_v7() : Uuid::v4()).to_string();
    if (format == "upper") text = ascii_upper(text);
    values.emplace_back(text);
    texts.push_back(std::move(text));
  }
  std::string output;
  if (format == "json") {
    output = detail::pretty_json(values);
  } else if (format == "sql") {
    output = "(";
    for (std::size_t i = 0; i < texts.size(); ++i) output += (i ? ", '" : "'") + texts[i] + "'";
    output += ")";
  } else {
    for (std::size_t i = 0; i < texts.size(); ++i) output += (i ? "\n" : "") + texts[i];
  }
  boost::json::object data;
  data["count"] = count;
  data["values"] = std::move(values);
  data["variant"] = variant;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
