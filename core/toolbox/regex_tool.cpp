// The regular-expression tester on RE2 (linear-time matching, no look-around, no back-references).
// The pattern is rewritten for RE2 (regex_dialect.hpp); one with word boundaries runs over the text
// in the marked layout, so that the boundaries are those of Unicode words.

#include <re2/re2.h>

#include <memory>

#include "core/toolbox/match_walk.hpp"
#include "core/toolbox/regex_dialect.hpp"
#include "core/toolbox/regex_refusal.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::string_view kEngine = "RE2";
constexpr std::string_view kUnknownProperty = "unknown Unicode property";
constexpr std::string_view kRegexWarning = "RE2 不支持 Look-around 和反向引用";
constexpr std::int64_t kMaxRegexProgramBytes = 10 * 1024 * 1024;
constexpr int kMaxNesting = 250;
// Every match costs a record of its groups; beyond this many the rest are not collected.
constexpr std::size_t kMaxMatches = 10'000;

// The first feature RE2 lacks, by a scan that skips escapes and character classes.
std::optional<std::string_view> unsupported_feature(std::string_view p) {
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      // "\1" to "\7" before an octal digit begin an octal escape ("\101" is "A").
      const auto is_octal = [&](std::size_t at) { return at < p.size() && p[at] >= '0' && p[at] <= '7'; };
      if (!in_class && i + 1 < p.size() && p[i + 1] >= '1' && p[i + 1] <= '9' && !(is_octal(i + 1) && is_octal(i + 2)))
        return "backreferences are not supported";
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // a leading "]" is literal
      continue;
    }
    if (c == '(' && p.substr(i).starts_with("(?") &&
        (p.substr(i).starts_with("(?=") || p.substr(i).starts_with("(?!") || p.substr(i).starts_with("(?<=") ||
         p.substr(i).starts_with("(?<!"))) {
      return "look-around, including look-ahead and look-behind, is not supported";
    }
  }
  return std::nullopt;
}

int nesting_depth(std::string_view p) {
  int depth = 0, deepest = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false, --depth;
      continue;
    }
    if (c == '[') {
      in_class = true;
      deepest = std::max(deepest, ++depth);
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')') {
      --depth;
    }
  }
  return deepest;
}

// The characters in `text`; a byte that starts none counts as one.
std::size_t characters_in(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += detail::utf8_shape_at(text, at).length) ++count;
  return count;
}

// "regex parse error:", the pattern with the faulty span marked, "error: " and the reason. The
// marks count characters, as a reader of the pattern does, not bytes: one space for each character
// before the span and one caret for each character in it.
std::string parse_report(std::string_view pattern, std::optional<detail::SourceSpan> span, std::string_view reason) {
  std::string report = "regex parse error:\n    ";
  report.append(pattern);
  if (span) {
    report += "\n    ";
    report.append(characters_in(pattern.substr(0, span->offset)), ' ');
    report.append(std::max<std::size_t>(1, characters_in(pattern.substr(span->offset, span->length))), '^');
  }
  report += "\nerror: ";
  report += reason;
  return report;
}

std::string_view reason_of(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "unrecognized escape sequence";
    case RE2::ErrorBadCharClass: return "unrecognized character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "unclosed character class";
    case RE2::ErrorMissingParen: return "unclosed or unopened group";
    case RE2::ErrorUnexpectedParen: return "unopened group";
    case RE2::ErrorTrailingBackslash: return "incomplete escape sequence, reached end of pattern prematurely";
    case RE2::ErrorRepeatArgument: return "repetition operator missing expression";
    case RE2::ErrorRepeatSize: return "invalid repetition count";
    case RE2::ErrorRepeatOp: return "invalid repetition operator";
    case RE2::ErrorBadPerlOp: return "unrecognized flag or group syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid capture group name";
    default: return "invalid pattern";
  }
}

boost::json::value group_record(std::size_t index, const re2::StringPiece& group, const char* base) {
  if (group.data() == nullptr) return nullptr;
  boost::json::object record;
  record["end"] = static_cast<std::size_t>(group.data() - base) + group.size();
  record["index"] = index;
  record["start"] = static_cast<std::size_t>(group.data() - base);
  record["text"] = std::string_view(group.data(), group.size());
  return record;
}

}  // namespace

CoreResult<ToolOutput> test_regex(const ToolboxExecuteRequest& request) {
  const std::string flags = detail::option_text(request.options, "regex_flags", "");
  const std::string_view pattern = request.input;

  if (nesting_depth(pattern) > kMaxNesting) {
    return detail::fail("正则表达式无效：" +
                        parse_report(pattern, std::nullopt, "exceed the maximum number of nested parentheses/brackets (" +
                                                                std::to_string(kMaxNesting) + ")"));
  }
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(flags.find('i') == std::string::npos);
  options.set_dot_nl(flags.find('s') != std::string::npos);
  options.set_max_mem(kMaxRegexProgramBytes);
  // Multi-line anchors have no option outside POSIX mode, which would drop Perl classes and
  // inline flags; the flag group in front sets them for the whole pattern.
  const bool multi_line = flags.find('m') != std::string::npos;
  const auto rewritten = detail::to_re2_pattern(pattern, multi_line ? "(?m)" : "");
  if (!rewritten) {
    const auto missing = unsupported_feature(pattern);
    return detail::fail("正则表达式无效：" +
                        parse_report(pattern, rewritten.error().span, missing ? *missing : rewritten.error().reason));
  }
  // RE2 quotes a piece of the rewritten pattern; the report marks where the user wrote it.
  const auto refusal_report = [&](const detail::Re2Pattern& refused_pattern, const RE2& refused) {
    if (refused.error_code() == RE2::ErrorPatternTooLarge)
      return detail::fail("正则表达式无效：Compiled regex exceeds size limit of " + std::to_string(kMaxRegexProgramBytes) +
                          " bytes.");
    const auto refusal = detail::explain_refusal(pattern, refused_pattern, refused, options);
    const auto missing = unsupported_feature(pattern);
    return detail::fail("正则表达式无效：" +
                        parse_report(pattern, refusal.span,
                                     missing                       ? *missing
                                     : refusal.is_unknown_property ? kUnknownProperty
                                                                   : reason_of(refusal.code)));
  };
  RE2 re(rewritten->text(), options);
  if (!re.ok()) return refusal_report(*rewritten, re);

  // RE2's word boundaries know ASCII words only: a pattern with \b or \B runs in the marked layout.
  std::unique_ptr<RE2> marked_re;
  if (rewritten->has_word_boundary()) {
    auto marked = detail::to_re2_pattern(pattern, multi_line ? "(?m)" : "", detail::TextLayout::marked);
    if (!marked) return detail::fail("正则表达式无效：" + parse_report(pattern, marked.error().span, marked.error().reason));
    marked_re = std::make_unique<RE2>(marked->text(), options);
    if (!marked_re->ok()) return refusal_report(*marked, *marked_re);
  }

  const std::string_view text = request.secondary;
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> spans(static_cast<std::size_t>(groups));
  boost::json::array matches;
  std::vector<std::string> warnings{std::string(kRegexWarning)};
  const auto on_match = [&] {
    if (matches.size() == kMaxMatches) {
      warnings.push_back("匹配数量超过 " + std::to_string(kMaxMatches) + "，只列出前 " + std::to_string(kMaxMatches) + " 个");
      return false;
    }
    boost::json::array group_records;
    for (int g = 0; g < groups; ++g) group_records.push_back(group_record(static_cast<std::size_t>(g), spans[static_cast<std::size_t>(g)], text.data()));
    boost::json::object record;
    record["groups"] = std::move(group_records);
    record["index"] = matches.size() + 1;
    matches.push_back(std::move(record));
    return true;
  };
  if (marked_re) {
    detail::for_each_match(*marked_re, detail::MarkedText(text), text, spans, on_match);
  } else {
    detail::for_each_match(re, text, spans, on_match);
  }
  const std::size_t count = matches.size();
  std::string output = detail::pretty_json(detail::sorted(matches));
  boost::json::object data;
  data["engine"] = kEngine;
  // Per group number, the name of a named group or null (null for the whole match).
  boost::json::array group_names(static_cast<std::size_t>(groups), nullptr);
  for (const auto& [index, name] : re.CapturingGroupNames()) group_names[static_cast<std::size_t>(index)] = name;
  data["group_names"] = std::move(group_names);
  data["match_count"] = count;
  data["matches"] = std::move(matches);
  return detail::make_output(std::move(output), std::move(data), std::move(warnings));
}

}  // namespace vuru::core::toolbox
