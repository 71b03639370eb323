// The word boundaries \b and \B of the regex tester and the text extractor are those of Unicode
// words: they agree with \w, \d and \s, and with PCRE2 in its Unicode mode (UTF and UCP).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolbox/tools.hpp"
#include "tests/toolbox/regex_support.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

std::size_t next_character(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The whole-match spans of PCRE2 (UTF, UCP), walked as the tester walks: after an empty match one
// character on, and an empty match where the previous match ended left out.
std::optional<std::vector<Span>> pcre2_spans(std::string_view pattern, std::string_view text) {
  int error = 0;
  PCRE2_SIZE error_at = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code{
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                    &error_at, nullptr),
      &pcre2_code_free};
  if (!code) return std::nullopt;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data{
      pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free};
  std::vector<Span> spans;
  std::optional<std::size_t> last_end;
  for (std::size_t position = 0; position <= text.size();) {
    if (pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), position, 0, data.get(),
                    nullptr) < 0)
      break;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    const Span span{offsets[0], offsets[1]};
    if (span.first == span.second && last_end == span.second) {
      if (position >= text.size()) break;
      position = next_character(text, position);
      continue;
    }
    spans.push_back(span);
    last_end = span.second;
    if (span.first == span.second) {
      if (span.second >= text.size()) break;
      position = next_character(text, span.second);
    } else {
      position = span.second;
    }
  }
  return spans;
}

std::vector<Span> tester_spans(std::string_view pattern, std::string_view text) {
  auto r = tb::test_regex(make_request("regex", "", pattern, text));
  EXPECT_TRUE(r) << failure_of(r);
  std::vector<Span> spans;
  if (!r) return spans;
  for (const auto& m : member(r->data, "matches").as_array()) {
    const auto& whole = member(m, "groups").as_array()[0];
    spans.emplace_back(member(whole, "start").to_number<std::size_t>(), member(whole, "end").to_number<std::size_t>());
  }
  return spans;
}

std::vector<std::string> texts_of(std::string_view text, const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const auto& [from, to] : spans) out.emplace_back(text.substr(from, to - from));
  return out;
}

// Texts in the scripts where an ASCII boundary goes wrong. The characters are those on which the
// Unicode word class and PCRE2's agree: letters, decimal digits, the underscore; emoji and
// punctuation are no word characters.
constexpr std::string_view kTexts[] = {
    "Καλημέρα κόσμε, ΑΒΓ-δεζ",
    "Привет, мир! один_два три3",
    "café cafés xcafé naïve Ærø über",
    "中文 字符abc 日本語テキスト、한국어",
    "٣٤٥ १२३x ๑๒ 42٣ ５６",
    "👍ok 🎉 a👍b 😀é",
    "Straße-αβγ_δ 3٣x é😀é «ёж» x",
    "xY Yx y-X yx_y",
    "αβ\nγδ ε\nζ",
};

constexpr std::string_view kPatterns[] = {
    "\\b\\w+", "\\w+\\b", "\\b\\w", "\\B\\w+", "\\w\\B", "\\b", "\\B", "\\bé", "\\bcafé\\b", "\\b\\d+", "\\d+\\b",
    "\\b\\S+\\b", "\\s\\b", "\\b\\s", "\\W\\b\\w", "(?i)\\bΑΒΓ\\b", "\\b[а-я]+\\b", "(?m)^\\w+\\b", "\\b(?:ok|b)\\b",
    "[^\\s]\\b", "\\B[\\d]", "x\\b", "\\b\\p{L}+\\b", "(?P<w>\\w+?)\\b", "\\b\\w{2,3}\\b", "(?:\\b|_)\\w",
    "\\b(\\w)(\\w)?", "(?i)\\bÉ|\\bΚ\\w*", "\\b\\w+\\b|\\W+", "[\\w-]+\\b", "(?i)[xy]\\b", "\\b.\\B", "(?s).\\b.",
};

TEST(RegexBoundaryTest, TesterAgreesWithPcre2InUnicodeMode) {
  for (const auto pattern : kPatterns) {
    for (const auto text : kTexts) {
      SCOPED_TRACE(std::string(pattern) + " on " + std::string(text));
      const auto expected = pcre2_spans(pattern, text);
      ASSERT_TRUE(expected);
      EXPECT_EQ(texts_of(text, tester_spans(pattern, text)), texts_of(text, *expected));
      EXPECT_EQ(tester_spans(pattern, text), *expected);
    }
  }
}

TEST(RegexBoundaryTest, TheIssuesCases) {
  EXPECT_EQ(matched_texts("\\b\\w+", "Καλημέρα κόσμε"), "Καλημέρα|κόσμε");
  EXPECT_EQ(matched_texts("\\b\\w+", "Привет мир"), "Привет|мир");
  EXPECT_EQ(matched_texts("\\bé", "é xé"), "é");
  EXPECT_EQ(matched_texts("\\bcafé\\b", "café cafés xcafé"), "café");
  // Groups, flags and literals keep their meaning around the boundaries.
  auto r = tb::test_regex(make_request("regex", "", "(\\w+)\\b(\\s*)(x)?", "один два"));
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(member(member(member(r->data, "matches").as_array()[0], "groups").as_array()[2], "text").as_string(), " ");
  EXPECT_TRUE(member(member(r->data, "matches").as_array()[0], "groups").as_array()[3].is_null());
  EXPECT_EQ(matched_texts("\\Q.é\\E\\b", "a.é .éb .é"), ".é|.é");
  EXPECT_EQ(matched_texts("\\bÉ\\w*", "été Été xÉté", "i"), "été|Été");
  EXPECT_EQ(matched_texts("^\\b.|\\b$", "αβ\nγ", "m"), "α||γ");
  EXPECT_EQ(matched_texts("(?x) \\b é \\b # one letter", "é xé é"), "é|é");
  EXPECT_EQ(matched_texts("\\b.{2}\\b", "ab αβγ αβ"), "ab|αβ");
}

std::vector<std::string> extracted(std::string_view pattern, std::string_view text);

// Escapes with arguments (\xHH, \x{...}, octal, \p) beside the boundaries, where the marked
// layout must take each escape whole.
TEST(RegexBoundaryTest, EscapesBesideBoundariesAgreeWithPcre2) {
  constexpr std::string_view patterns[] = {
      "\\b\\x41\\b", "\\bA\\x42", "\\b\\101", "\\b\\x{41}", "\\x41\\b", "\\b\\x41\\x42\\b", "\\b\\x41{2}\\b",
      "\\b\\101+\\b", "\\b\\1010", "\\b\\0101", "\\b\\011\\b", "\\b\\x{e9}\\b", "\\b\\x{E9}\\B\\w",
      "(?i)\\b\\x61\\b", "\\b[\\x41-\\x43]+\\b", "\\b\\pL\\x42", "\\b\\p{Lu}\\b", "\\B\\x42", "\\b\\12",
      "\\b\\x41|\\x42\\b", "(\\b\\x41)(\\101\\b)?",
  };
  constexpr std::string_view texts[] = {"A BA AB", "AA A\tB\tAAA", "ABC \u00e9A A\u00e9 \u00e9", "a A aa Ab", "A\n\nB A\bA"};
  for (const auto pattern : patterns) {
    for (const auto text : texts) {
      SCOPED_TRACE(std::string(pattern) + " on " + ::testing::PrintToString(std::string(text)));
      const auto expected = pcre2_spans(pattern, text);
      ASSERT_TRUE(expected);
      EXPECT_EQ(tester_spans(pattern, text), *expected);
    }
  }
  EXPECT_EQ(matched_texts("\\b\\x41\\b", "A BA"), "A");
  EXPECT_EQ(extracted("\\b\\x41\\b", "A BA"), std::vector<std::string>{"A"});
  EXPECT_EQ(extracted("\\b\\101", "BA AB"), std::vector<std::string>{"A"});
}

std::vector<std::string> extracted(std::string_view pattern, std::string_view text) {
  auto response = run(make_request("text_extractor", "ignored", text, pattern, R"({"preset":"custom","unique":false})"));
  std::vector<std::string> out;
  EXPECT_TRUE(response) << failure_of(response);
  if (!response) return out;
  for (const auto& v : member(response->data, "values").as_array()) out.emplace_back(v.as_string());
  return out;
}

TEST(RegexBoundaryTest, ExtractorAgreesWithPcre2InUnicodeMode) {
  for (const auto pattern : {"\\b\\w+\\b", "\\b\\d+", "\\w+\\B", "\\bcafé\\b", "\\S+\\b"}) {
    for (const auto text : kTexts) {
      SCOPED_TRACE(std::string(pattern) + " on " + std::string(text));
      std::vector<std::string> expected;
      for (auto& t : texts_of(text, *pcre2_spans(pattern, text)))
        if (!t.empty()) expected.push_back(t);
      EXPECT_EQ(extracted(pattern, text), expected);
    }
  }
  // The presets' boundaries are Unicode ones too: a word character before the address joins it.
  auto response = run(make_request("text_extractor", "ignored", "éuser@example.com user@example.org", "",
                                   R"({"preset":"email"})"));
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output, "user@example.org");
}

}  // namespace
}  // namespace vuru::test::toolbox
