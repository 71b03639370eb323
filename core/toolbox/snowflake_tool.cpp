// The Snowflake identifier tool: takes a 64-bit id apart by a configurable bit layout.

#include <limits>

#include "core/toolbox/civil_time.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Splits a decimal id into timestamp, datacenter, machine and sequence fields and turns the
// timestamp into a UTC date. decode_snowflake parses the text, reads the epoch and the four widths
// from the options, checks the layout and then cuts the fields from the low end upwards. The order
// matters: the width check has to come before the shifts, and the range check before the calendar
// conversion. The same numbers go into the readable text and the JSON data.
constexpr std::uint64_t kDefaultEpochMs = 1288834974657;  // 2010-11-04T01:42:54.657Z
// Keeps each shift and mask within a 64-bit word and leaves the top bit out of the layout.
constexpr std::uint32_t kMaxLayoutBits = 63;
// 262142-12-31T23:59:59.999Z, the last instant the calendar conversion covers.
constexpr std::uint64_t kMaxUnixMillis = 8210266876799999;

enum class IdFault { syntax, range };

// An optional "+", then digits where "_" may follow any digit; any length.
Result<std::uint64_t, IdFault> parse_id(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // The first character after the sign has to be a digit, so "+", "_1" and "++1" are refused,
  // while "1_000" and "1__0_" pass.
  if (text.empty() || text[0] < '0' || text[0] > '9') return IdFault::syntax;
  // The whole text is checked before any arithmetic, so a long number with a stray letter is a
  // syntax fault and not a range fault.
  for (char c : text)
    if ((c < '0' || c > '9') && c != '_') return IdFault::syntax;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c == '_') continue;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With value 1844674407370955161 a digit
    // 5 gives exactly 2^64 - 1 and passes; for a digit 6 the limit drops to 1844674407370955160
    // and the id is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return IdFault::range;
    value = value * 10 + digit;
  }
  return value;
}

std::uint32_t width_option(const boost::json::value& options, std::string_view key, std::uint32_t fallback) {
  const auto value = detail::option_whole(options, key);
  // Widths are 32-bit: a larger integer keeps its low 32 bits.
  return value ? static_cast<std::uint32_t>(*value) : fallback;
}

// Stops at the maximum instead of wrapping. Widths 4294967295 and 1 would otherwise add up to 0
// and slip under the layout limit.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

std::uint64_t field(std::uint64_t id, std::uint32_t shift, std::uint32_t bits) {
  if (bits == 0) return 0;
  // Shifting a 64-bit value by 64 is undefined in C++, so a full-width mask is written out. For 5
  // bits the mask is 32 - 1 = 31.
  const std::uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  return (id >> shift) & mask;
}

std::string two_digits(unsigned v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

// RFC 3339 in UTC with "+00:00"; three fraction digits only when there are milliseconds. Years past
// 9999 carry a "+", as ISO 8601 writes expanded years.
std::string format_millis(std::uint64_t unix_ms) {
  const std::uint64_t millis = unix_ms % 1000;
  // Below 2^64 / 1000 seconds, so the count fits the signed form.
  const detail::CivilDateTime t = detail::civil_from_seconds(static_cast<std::int64_t>(unix_ms / 1000));
  std::string year_text = std::to_string(t.year);
  if (year_text.size() < 4) year_text.insert(0, 4 - year_text.size(), '0');
  if (t.year > 9999) year_text.insert(0, "+");
  std::string out = year_text + "-" + two_digits(t.month) + "-" + two_digits(t.day) + "T" + two_digits(t.hour) + ":" +
                    two_digits(t.minute) + ":" + two_digits(t.second);
  if (millis != 0) {
    // Adding 1000 keeps the leading zeros: 7 ms becomes "1007" and, without its first digit,
    // "007".
    const std::string fraction = std::to_string(1000 + millis).substr(1);
    out += "." + fraction;
  }
  return out + "+00:00";
}

// Writes the most significant bit first, with leading zeros, so the text is 64 characters long for
// any id.
std::string binary_64(std::uint64_t id) {
  std::string out(64, '0');
  for (int i = 0; i < 64; ++i)
    if ((id >> (63 - i)) & 1) out[static_cast<std::size_t>(i)] = '1';
  return out;
}

}  // namespace

CoreResult<ToolOutput> decode_snowflake(const ToolboxExecuteRequest& request) {
  auto parsed = parse_id(detail::trim(request.input));
  if (!parsed) {
    if (parsed.error() == IdFault::range) return detail::fail("Snowflake ID 超出 64 位无符号整数范围");
    return detail::fail("Snowflake ID 必须是十进制正整数");
  }
  const std::uint64_t id = *parsed;
  const std::uint64_t epoch = detail::option_whole(request.options, "epoch").value_or(kDefaultEpochMs);
  const std::uint32_t t = width_option(request.options, "timestamp_bits", 41);
  const std::uint32_t d = width_option(request.options, "datacenter_bits", 5);
  const std::uint32_t m = width_option(request.options, "machine_bits", 5);
  const std::uint32_t s = width_option(request.options, "sequence_bits", 12);
  const std::uint32_t total = saturating_add(saturating_add(saturating_add(t, d), m), s);
  // Past this point the plain sums of widths below cannot wrap and stay under 64, as `field` needs
  // for its shifts.
  if (t == 0 || total > kMaxLayoutBits) return detail::fail("Snowflake 位分配总和不能超过 63，且时间戳位数必须大于 0");

  // Each shift is the sum of the widths below the field. The default widths 12, 5, 5 and 41 give
  // shifts 0, 12, 17 and 22, so id 4194304 (2^22) has timestamp 1 and zeros elsewhere. Bits above
  // the layout are ignored.
  const std::uint64_t sequence = field(id, 0, s);
  const std::uint64_t machine = field(id, s, m);
  const std::uint64_t datacenter = field(id, s + m, d);
  const std::uint64_t timestamp = field(id, s + m + d, t);
  // The epoch comes from the caller and may be any 64-bit value; a wrapped sum would pass as a
  // much earlier date.
  if (timestamp > std::numeric_limits<std::uint64_t>::max() - epoch) return detail::fail("Snowflake 时间戳溢出");
  const std::uint64_t unix_ms = timestamp + epoch;
  if (unix_ms > kMaxUnixMillis) return detail::fail("Snowflake 时间戳超出日期范围");

  const std::string generated_at = format_millis(unix_ms);
  std::string output = "生成时间：" + generated_at + "\nUnix 毫秒：" + std::to_string(unix_ms) + "\n数据中心 ID：" +
                       std::to_string(datacenter) + "\n机器 ID：" + std::to_string(machine) + "\n序列号：" +
                       std::to_string(sequence);
  boost::json::object layout;
  layout["datacenter_bits"] = d;
  layout["machine_bits"] = m;
  layout["sequence_bits"] = s;
  layout["timestamp_bits"] = t;
  boost::json::object data;
  data["binary"] = binary_64(id);
  data["datacenter_id"] = datacenter;
  data["epoch"] = epoch;
  data["generated_at"] = generated_at;
  // Written as text because JSON readers that hold numbers as doubles are exact only up to 2^53,
  // which many ids exceed.
  data["id"] = std::to_string(id);
  data["layout"] = std::move(layout);
  data["machine_id"] = machine;
  data["sequence"] = sequence;
  data["timestamp_ms"] = unix_ms;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
