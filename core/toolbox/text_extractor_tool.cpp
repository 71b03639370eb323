// The text extractor: values of one kind pulled out of a text, made unique, sorted and capped.

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/common/text.hpp"
#include "core/toolbox/ip_text.hpp"
#include "core/toolbox/match_walk.hpp"
#include "core/toolbox/regex_dialect.hpp"
#include "core/toolbox/regex_refusal.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Finds values of one kind in a text and returns them as lines and as a JSON list. text_extractor
// chooses a scanner by preset: a token scan for IP addresses, a line scan, or a regular expression
// that is built in or given by the caller. The scanners push each value through a callback into
// one Collector, which counts, drops duplicates and limits storage. The values are then cut to the
// cap, sorted and possibly reversed, in that order. regex_extract does not depend on the Collector
// and can serve other callbacks.
constexpr std::size_t kMaxValues = 100'000;
constexpr std::int64_t kMaxExtractorProgramBytes = 64 * 1024 * 1024;

// `group` is the capture group that gives the value: 0 for the whole match, 1 for the text between
// the quotes. The quoted patterns step over backslash pairs, so an escaped quote does not end the
// value and its backslash stays in it.
struct PatternPreset {
  std::string_view name;
  std::string_view pattern;
  int group;
};

constexpr PatternPreset kPatternPresets[] = {
    {"url", R"re(https?://[^\s<>"']+)re", 0},
    {"email", R"re((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)re", 0},
    {"uuid", R"re((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\b)re", 0},
    {"quoted_double", R"re("([^"\\]*(?:\\.[^"\\]*)*)")re", 1},
    {"quoted_single", R"re('([^'\\]*(?:\\.[^'\\]*)*)')re", 1},
    {"order_candidate", R"re(\b[A-Z]{1,8}[0-9A-Z_-]{8,64}\b)re", 0},
};


// Tokens end at white space and at " ' ( ) , ; [ ].
template <class OnToken>
void for_each_token(std::string_view text, OnToken&& on_token) {
  // npos means that no token is open; otherwise this is the byte where the current token began.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    // Moves by whole characters, so white space of several bytes, such as U+3000, is recognised
    // and no token is cut inside a character.
    const auto [c, length] = detail::utf8_shape_at(text, i);
    const bool ends = detail::is_unicode_white_space(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' ||
                      c == ';' || c == '[' || c == ']';
    if (ends) {
      if (start != std::string_view::npos) on_token(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  // A token that runs to the end of the text has no ending character to report it.
  if (start != std::string_view::npos) on_token(text.substr(start));
}

template <class OnValue>
void scan_addresses(std::string_view text, bool want_v6, OnValue&& on_value) {
  for_each_token(text, [&](std::string_view token) {
    const auto is_edge = [](char c) { return c == '.' || c == ':' || c == '<' || c == '>'; };
    while (!token.empty() && is_edge(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_edge(token.back())) token.remove_suffix(1);
    if (const auto v4 = detail::parse_ipv4(token)) {
      if (!want_v6) on_value(detail::format_ipv4(*v4));
    } else if (const auto v6 = detail::parse_ipv6(token)) {
      if (want_v6) on_value(detail::format_ipv6(*v6));
    }
  });
}

template <class OnValue>
void scan_lines(std::string_view text, OnValue&& on_value) {
  std::size_t start = 0;
  // The last line sets `end` to the text size, so `start` becomes size + 1 and the loop ends.
  // After a final line feed there is one more round with an empty line, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = detail::trim(line);
    if (!line.empty()) on_value(line);
    start = end + 1;
  }
}

// Keeps the first occurrence of each value (when unique) and stops storing once there are more than
// the cap, which is all the result needs to know; matches are still counted.
class Collector {
 public:
  explicit Collector(bool unique) : unique_(unique) {}

  void add(std::string_view value) {
    ++match_count_;
    // Storage may reach one value more than the cap; that extra value is how text_extractor knows
    // that the list was cut. Returning here also stops `seen_` from growing.
    if (values_.size() > kMaxValues) return;
    if (unique_ && !seen_.emplace(value).second) return;
    values_.emplace_back(value);
  }

  std::size_t match_count() const noexcept { return match_count_; }
  std::vector<std::string>& values() noexcept { return values_; }

 private:
  bool unique_;
  std::size_t match_count_ = 0;
  // Owns copies because a passed view may point at a temporary, as the formatted addresses do. It
  // stays empty when duplicates are allowed.
  std::unordered_set<std::string> seen_;
  std::vector<std::string> values_;
};

}  // namespace

// Compiles `pattern` and calls `on_value` with the text of `group` for each match that has one. An
// error means that the pattern was refused, and `on_value` has not been called by then.
CoreResult<void> regex_extract(std::string_view text, std::string_view pattern, int group,
                               const std::function<void(std::string_view)>& on_value) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_max_mem(kMaxExtractorProgramBytes);
  // The classes \d, \s and \w and the word boundaries are the regex tester's (regex_dialect.hpp).
  // A fault is told against the pattern as written, never against the rewrite RE2 was given.
  const auto refused = [&](const detail::Re2Pattern& rewritten, const RE2& re) {
    return detail::fail("提取正则无效：" + detail::explain_refusal(pattern, rewritten, re, options).description);
  };
  const auto rewrite_fault = [&](const detail::PatternFault& fault) {
    return detail::fail("提取正则无效：" + fault.reason + ": " +
                        std::string(pattern.substr(fault.span.offset, fault.span.length)));
  };
  const auto plain = detail::to_re2_pattern(pattern);
  if (!plain) return rewrite_fault(plain.error());
  const RE2 re(plain->text(), options);
  if (!re.ok()) return refused(*plain, re);
  std::optional<detail::Re2Pattern> marked;
  std::unique_ptr<RE2> marked_re;
  // A pattern with a word boundary is compiled a second time in the marked layout, which is run
  // over a MarkedText of the input. The plain form is still needed for the group count below.
  if (plain->has_word_boundary()) {
    auto laid_out = detail::to_re2_pattern(pattern, {}, detail::TextLayout::marked);
    if (!laid_out) return rewrite_fault(laid_out.error());
    marked = std::move(*laid_out);
    marked_re = std::make_unique<RE2>(marked->text(), options);
    if (!marked_re->ok()) return refused(*marked, *marked_re);
  }
  // A group that the pattern does not have gives no values and is not an error.
  if (group > re.NumberOfCapturingGroups()) return {};
  // Group 0 is the whole match, so group 1 needs two spans. The wanted one is the last.
  const auto groups = static_cast<std::size_t>(group) + 1;
  std::vector<re2::StringPiece> spans(groups);
  const auto on_match = [&] {
    const re2::StringPiece& value = spans[groups - 1];
    // RE2 leaves a null piece for a group that took no part in the match; such a match gives no
    // value.
    if (value.data() != nullptr) on_value(std::string_view(value.data(), value.size()));
    return true;
  };
  if (marked_re) {
    detail::for_each_match(*marked_re, detail::MarkedText(text), text, spans, on_match);
  } else {
    detail::for_each_match(re, text, spans, on_match);
  }
  return {};
}

CoreResult<ToolOutput> text_extractor(std::string_view input, std::string_view secondary,
                                      const boost::json::value& options) {
  const std::string preset = detail::option_text(options, "preset", "ipv4");
  const bool unique = detail::option_flag(options, "unique", true);
  const std::string sort_mode = detail::option_text(options, "sort_mode", "original");
  const bool descending = detail::option_flag(options, "descending", false);

  Collector collector(unique);
  const auto add = [&collector](std::string_view value) { collector.add(value); };
  if (preset == "ipv4" || preset == "ipv6") {
    scan_addresses(input, preset == "ipv6", add);
  } else if (preset == "non_empty_lines") {
    scan_lines(input, add);
  } else if (preset == "custom") {
    // The trimmed text serves this check only. The pattern is used as typed, so spaces at its ends
    // have to match.
    if (detail::trim(secondary).empty()) return detail::fail("请输入自定义正则表达式");
    // Group 0 makes a custom pattern give its whole match even when it has capture groups.
    if (auto r = regex_extract(input, secondary, 0, add); !r) return std::move(r).error();
  } else {
    const auto* found = std::find_if(std::begin(kPatternPresets), std::end(kPatternPresets),
                                     [&](const PatternPreset& p) { return p.name == preset; });
    if (found == std::end(kPatternPresets)) return detail::fail("文本提取预设无效");
    if (auto r = regex_extract(input, found->pattern, found->group, add); !r) return std::move(r).error();
  }

  std::vector<std::string>& values = collector.values();
  // Past the cap the result holds the first values found (the collector kept no more than that);
  // below it, cutting first or last gives the same list.
  const bool truncated = values.size() > kMaxValues;
  if (truncated) values.resize(kMaxValues);
  // Length is counted in Unicode scalar values and not bytes, so "é" as one code point counts 1.
  // The stable sort leaves values of equal length in the order found.
  if (sort_mode == "length") {
    std::stable_sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
      return count_scalar_values(a) < count_scalar_values(b);
    });
  } else if (sort_mode == "alphabetical") {
    // Compares bytes, so "Z" sorts before "a"; for valid UTF-8 this is code point order.
    std::stable_sort(values.begin(), values.end());
  }
  // Applies to every mode: with "original" the last value found comes first, and values of equal
  // length also swap their order.
  if (descending) std::reverse(values.begin(), values.end());

  std::string output;
  boost::json::array listed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) output += '\n';
    output += values[i];
    listed.emplace_back(values[i]);
  }
  std::vector<std::string> warnings;
  if (truncated) warnings.push_back("匹配结果超过 " + std::to_string(kMaxValues) + " 条，已截断");
  boost::json::object data;
  data["descending"] = descending;
  // Includes duplicates and values past the cap. For the lines a, b, a with `unique` on, this is 3
  // and `result_count` is 2.
  data["original_match_count"] = collector.match_count();
  data["preset"] = preset;
  data["result_count"] = values.size();
  data["sort_mode"] = sort_mode;
  data["truncated"] = truncated;
  data["unique"] = unique;
  data["values"] = std::move(listed);
  return detail::make_output(std::move(output), std::move(data), std::move(warnings));
}

}  // namespace vuru::core::toolbox
