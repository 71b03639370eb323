// The mock-data tool: sample values from a JSON template whose "$" strings are directives.

#include <cmath>
#include <cstdio>

#include "core/common/random_unavailable.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::uint64_t kDefaultCount = 10;
constexpr std::uint64_t kMaxMockRecords = 1000;
constexpr std::uint64_t kDefaultSeed = 42;
constexpr std::uint64_t kSecondsPerYear = 31'536'000;
constexpr unsigned kMaxDecimalPlaces = 8;
constexpr std::string_view kMockDataWarning = "Mock 数据仅用于开发和测试，不代表真实个人信息";
// A domain reserved for testing (RFC 2606).
constexpr std::string_view kEmailDomain = "example.test";

// Names are picked by index, so changing the length or order of these lists changes what a given
// seed produces.
constexpr std::string_view kSurnames[] = {"陈", "林", "张", "李", "王", "周"};
constexpr std::string_view kGivenNames[] = {"明", "宇", "宁", "辰", "安", "航"};

// "$pick:$pick:a|b" is reduced to "a|b". The prefix must not be empty, or the loop would never
// end.
std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// An unsigned decimal with an optional "+"; nothing when unreadable.
std::optional<std::uint64_t> parse_places(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Ten digits cannot overflow 64 bits and are enough for the largest accepted value, 4294967295.
  // Longer texts are refused even if they only have leading zeros, and a lone "+" is refused as
  // empty.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= 0xFFFFFFFFull ? std::optional(value) : std::nullopt;
}

// "$decimal:min:max:places"; a range without a defined value copies the directive unchanged.
boost::json::value decimal_value(std::string_view directive, MockRng& rng) {
  // "$decimal:1:5:3" gives a low of 1, a high of 5 and three places. Each field falls back on its
  // own, to 0, 100 and 2, when it is absent or unreadable.
  const auto parameters = detail::split_on(strip_repeated_prefix(directive, "$decimal:"), ':');
  const auto number_at = [&](std::size_t i, double fallback) {
    if (i >= parameters.size()) return fallback;
    return detail::parse_decimal_double(parameters[i]).value_or(fallback);
  };
  const double low = number_at(0, 0);
  const double high = number_at(1, 100);
  std::uint64_t places = 2;
  if (parameters.size() > 2) places = parse_places(parameters[2]).value_or(2);
  if (places > kMaxDecimalPlaces) places = kMaxDecimalPlaces;
  // The negated comparison also catches NaN, and the second test catches bounds so far apart that
  // their difference overflows. Nothing is drawn on this path, so the generator does not advance.
  if (!(low < high) || !std::isfinite(high - low)) return boost::json::string(directive);
  const double value = rng.uniform_double(low, high);
  // printf rounds the exact binary value, an exact tie to the even digit.
  char text[400];
  // A double has at most 309 digits before the point, so sign, point and eight places fit the
  // buffer. Rounding can reach the excluded upper bound: 4.999 to two places prints "5.00". The
  // result stays a string, which keeps trailing zeros.
  std::snprintf(text, sizeof text, "%.*f", static_cast<int>(places), value);
  return boost::json::string(text);
}

std::string phone_number(MockRng& rng) {
  // Upper bounds are excluded, so the prefix runs from 30 to 98. With 42 as the second draw, a
  // prefix of 30 gives "13000000042", always eleven digits thanks to the zero padding.
  const std::uint32_t prefix = rng.uniform_u32(30, 99);
  const std::uint32_t rest = rng.uniform_u32(0, 100'000'000);
  char text[16];
  std::snprintf(text, sizeof text, "1%02u%08u", prefix, rest);
  return text;
}

std::string recent_time(MockRng& rng) {
  // The seed decides only how far back the time lies, less than 365 days. The clock supplies the
  // starting point, so the same seed gives other times on a later run.
  const std::uint64_t back = rng.uniform_u64(0, kSecondsPerYear);
  const Timestamp now = Timestamp::now_utc();
  const Timestamp then = Timestamp::from_unix(now.unix_seconds() - static_cast<std::int64_t>(back), now.nanoseconds());
  auto text = then.format_rfc3339();
  return text ? std::move(*text) : std::string{};
}

// An empty result means the text is no directive known here, and the caller then keeps the string
// as it is. Most names must match in full; "$pick:" and "$decimal:" match by prefix.
std::optional<boost::json::value> directive_value(std::string_view text, MockRng& rng, std::size_t index) {
  if (text == "$name") {
    // Separate statements fix the order of the two draws, surname first; inside one expression the
    // order could depend on the compiler.
    const auto surname = rng.uniform_u64(0, std::size(kSurnames));
    const auto given = rng.uniform_u64(0, std::size(kGivenNames));
    return boost::json::string(std::string(kSurnames[surname]) + std::string(kGivenNames[given]));
  }
  if (text == "$email") {
    const std::uint32_t n = rng.uniform_u32(1000, 9999);
    return boost::json::string("developer" + std::to_string(n) + "@" + std::string(kEmailDomain));
  }
  if (text == "$phone") return boost::json::string(phone_number(rng));
  if (text == "$index") return boost::json::value(static_cast<std::uint64_t>(index));
  if (text == "$boolean") return boost::json::value((rng.next_u32() >> 31) != 0);
  if (text == "$integer") return boost::json::value(rng.uniform_u64(0, 10000));
  if (text == "$datetime") return boost::json::string(recent_time(rng));
  if (text.starts_with("$pick:")) {
    const auto choices = detail::split_on(strip_repeated_prefix(text, "$pick:"), '|');
    return boost::json::string(choices[rng.uniform_u64(0, choices.size())]);
  }
  if (text.starts_with("$decimal:")) return decimal_value(text, rng);
  return std::nullopt;
}

}  // namespace

// Walks the template recursively with one generator passed by reference, so a value depends on all
// draws made before it. Adding a drawing directive therefore shifts the values that come later.
CoreResult<boost::json::value> mock_value(const boost::json::value& template_value, MockRng& rng, std::size_t index) {
  switch (template_value.kind()) {
    case boost::json::kind::object: {
      // Members are generated in key order, which fixes the order of the draws.
      const boost::json::value ordered = detail::sorted(template_value);
      boost::json::object out;
      for (const auto& member : ordered.get_object()) {
        VURU_TRY(value, mock_value(member.value(), rng, index));
        out[member.key()] = std::move(value);
      }
      return boost::json::value(std::move(out));
    }
    case boost::json::kind::array: {
      VURU_TRY(values, collect_mock_values(template_value.get_array(), rng, index));
      return boost::json::value(std::move(values));
    }
    case boost::json::kind::string: {
      // Handled apart from the other directives because it can fail. It takes nothing from rng, so
      // the seed does not determine the id and later draws are not shifted.
      if (template_value.get_string() == "$uuid") {
        const std::optional<Uuid> id = Uuid::v4();
        if (!id) return detail::fail(random_unavailable_message<"无法生成 UUID">);
        return boost::json::value(boost::json::string(id->to_string()));
      }
      if (auto value = directive_value(template_value.get_string(), rng, index)) return std::move(*value);
      return template_value;
    }
    default: return template_value;
  }
}

// Gives one value per template element and does not repeat elements. The index is that of the
// record, not of the element: ["$index", "$index"] in record 3 becomes [3, 3].
CoreResult<boost::json::array> collect_mock_values(const boost::json::array& template_values, MockRng& rng,
                                                   std::size_t index) {
  boost::json::array out;
  out.reserve(template_values.size());
  for (const auto& element : template_values) {
    VURU_TRY(value, mock_value(element, rng, index));
    out.push_back(std::move(value));
  }
  return out;
}

CoreResult<ToolOutput> mock_data(const ToolboxExecuteRequest& request) {
  auto parsed = json::parse_value(request.input);
  if (!parsed) return detail::fail("Mock 模板 JSON 无效：" + parsed.error().text());
  std::uint64_t count = detail::option_whole(request.options, "count").value_or(kDefaultCount);
  // A count of 0 becomes 1 and 5000 becomes 1000, so at least one record is made.
  count = std::clamp<std::uint64_t>(count, 1, kMaxMockRecords);
  const std::uint64_t seed = detail::option_whole(request.options, "seed").value_or(kDefaultSeed);

  // One generator serves all records in turn. For a template using neither the clock nor "$uuid",
  // the same seed with a smaller count gives the same leading records.
  MockRng rng(seed);
  boost::json::array values;
  for (std::size_t k = 0; k < count; ++k) {
    VURU_TRY(value, mock_value(*parsed, rng, k));
    values.push_back(std::move(value));
  }
  boost::json::object data;
  // Holds the count after clamping, which can differ from the one requested.
  data["count"] = count;
  data["seed"] = seed;
  std::string output = detail::pretty_json(values);
  return detail::make_output(std::move(output), std::move(data), {std::string(kMockDataWarning)});
}

}  // namespace vuru::core::toolbox
