// Trimming Unicode white space, counting characters and making controls visible, on well-formed
// text and on bytes that make no character.

#include "core/common/text.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace vuru::core {
namespace {

TEST(UnicodeText, TrimStopsAtTheFirstByteThatIsNoWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\xAF\xC2\x85", "a b"},  // NBSP, U+3000; U+202F, NEL
      {"\xE4\xB8\xAD\xC2\xA0", "\xE4\xB8\xAD"},
      {" \x80 ", "\x80"},              // a stray continuation byte stays
      {"\xC2 ", "\xC2"},               // so does a lead byte cut short
      {" \xE3\x80", "\xE3\x80"},
      {"\x80\x80\x80\xC2\xA0", "\x80\x80\x80"},  // white space after continuation bytes goes
      {"\xC2\xA0\x80", "\x80"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_whitespace(text), trimmed) << testing::PrintToString(text);
}

TEST(UnicodeText, CountsTheBytesThatStartCharacters) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"a\xE4\xB8\xAD\xF0\x9F\x98\x80", 3},
      {"\xE4\xB8", 1},   // a lead byte cut short counts
      {"\x80\x80", 0},   // continuation bytes do not
      {"\xF8\x88", 1},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(count_scalar_values(text), count) << testing::PrintToString(text);
}

// Controls and direction overrides are drawn, not obeyed; the rest of the text is kept as it is.
TEST(UnicodeText, VisibleTextShowsControlsAndDirectionMarksInsteadOfObeyingThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain 文本 \t tab\nline", "plain 文本 \t tab\nline"},
      {"\"amount\": \"\xE2\x80\xAE" "99\"", "\"amount\": \"\xEF\xBF\xBD" "99\""},  // U+202E
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+202A-D
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+2066-9
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xD8\x9C" "d", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d"},  // LRM, RLM, ALM
      {std::string("nul\0", 4), "nul\xE2\x90\x80"},                                   // U+2400
      {"\x1B[31mred\r", "\xE2\x90\x9B[31mred\xE2\x90\x8D"},                       // ESC, CR
      {"del\x7F", "del\xE2\x90\xA1"},                                                 // U+2421
      {"\xE2\x80\xAF\xE2\x80\x8B", "\xE2\x80\xAF\xEF\xBF\xBD"},               // U+202F stays, U+200B shows
      {"bad\xC3(\x80", "bad\xEF\xBF\xBD(\xEF\xBF\xBD"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(visible_text(text), shown) << testing::PrintToString(text);
}

// The cases the window's pages check too: C1 controls and the characters that draw nothing or
// steer what follows are shown, their visible neighbours kept.
TEST(UnicodeText, VisibleTextDrawsWhatThePagesDraw) {
  std::ifstream file(VURU_VISIBLE_TEXT_CASES);
  std::stringstream text;
  text << file.rdbuf();
  ASSERT_TRUE(file) << "cannot read " << VURU_VISIBLE_TEXT_CASES;
  const auto cases = boost::json::parse(text.str()).at("cases").as_array();
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string input(c.at("text").as_string());
    EXPECT_EQ(visible_text(input), std::string(c.at("shown").as_string())) << c.at("what").as_string();
  }
}

}  // namespace
}  // namespace vuru::core
