// Trimming Unicode white space and counting characters, on well-formed text and on bytes that
// make no character.

#include "core/common/text.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vuru::core
