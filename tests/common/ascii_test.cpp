// ASCII case: letters change, every other byte (UTF-8 included) stays.

#include "core/common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vuru::core {
namespace {

TEST(AsciiCase, ChangesOnlyTheAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
      {"\xC3\x84pfel-\xC3\xA4", "\xC3\x84pfel-\xC3\xA4", "\xC3\x84PFEL-\xC3\xA4"},
      {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(ascii_upper(c.text), c.upper) << c.text;
  }
}

TEST(AsciiCase, EqualityIgnoresOnlyAsciiCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool is_equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"HOST", "host", true},
      {"Host", "hosts", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.is_equal) << c.a << " / " << c.b;
  static_assert(ascii_iequals("Accept", "aCCEPT"));
}

// Letters and digits are the ASCII ones only, whatever the locale: no byte of UTF-8 text is one.
TEST(AsciiCase, LettersAndDigitsAreAsciiOnly) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool is_letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool is_digit = b >= '0' && b <= '9';
    EXPECT_EQ(is_ascii_alpha(c), is_letter) << b;
    EXPECT_EQ(is_ascii_digit(c), is_digit) << b;
    EXPECT_EQ(is_ascii_alnum(c), is_letter || is_digit) << b;
  }
}

}  // namespace
}  // namespace vuru::core
