// Reading one UTF-8 character: the boundaries of each length and every ill-formed kind, strictly
// and by shape.

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vuru {
namespace {

struct Case {
  std::string text;
  char32_t scalar;  // with length 0: refused
  std::size_t length;
};

// Each case read by `decode`: refused, or the scalar and the bytes it took.
template <std::size_t N, typename Decode>
void expect_reads(const Case (&cases)[N], Decode decode) {
  for (const auto& c : cases) {
    const auto character = decode(c.text);
    if (c.length == 0) {
      EXPECT_FALSE(character) << testing::PrintToString(c.text);
      continue;
    }
    ASSERT_TRUE(character) << testing::PrintToString(c.text);
    EXPECT_EQ(character->scalar, c.scalar) << testing::PrintToString(c.text);
    EXPECT_EQ(character->length, c.length) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Character, ReadsWellFormedCharactersAndRefusesTheRest) {
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string("\0", 1), 0, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xE4\xB8\xADx", 0x4E2D, 3},  // only the first character
      {"", 0, 0},
      {"\x80", 0, 0},              // a continuation byte
      {"\xC0\xAF", 0, 0},          // overlong, two bytes
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},      // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong, four bytes
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xE4\xB8", 0, 0},          // cut short
      {"\xE4\x41\xAD", 0, 0},      // a continuation that is none
  };
  expect_reads(cases, [](std::string_view text) { return decode_utf8_character(text); });
  static_assert(decode_utf8_character("\xC3\xA4")->scalar == 0xE4);
}

// The shape reader lets through what only the value makes ill-formed, and refuses what breaks the
// sequence itself.
TEST(Utf8Character, ReadsByShapeWhatOnlyItsValueMakesIllFormed) {
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xE4\xB8\xADx", 0x4E2D, 3},
      {"\xC0\xAF", 0x2F, 2},              // overlong
      {"\xED\xA0\x80", 0xD800, 3},        // a surrogate
      {"\xF4\x90\x80\x80", 0x110000, 4},  // above U+10FFFF
      {"\xF7\xBF\xBF\xBF", 0x1FFFFF, 4},
      {"", 0, 0},
      {"\x80", 0, 0},              // a continuation byte
      {"\xF8\x88\x80\x80", 0, 0},  // no lead of five bytes
      {"\xE4\xB8", 0, 0},          // cut short
      {"\xE4\x41\xAD", 0, 0},      // a continuation that is none
  };
  expect_reads(cases, [](std::string_view text) { return decode_utf8_shape(text); });
}

TEST(Utf8Character, EachIllFormedByteBecomesOneReplacement) {
  const std::string r(kUtf8ReplacementCharacter);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\xE4\xB8\xAD\xF0\x9F\x98\x80", "a\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {std::string("\0", 1), std::string("\0", 1)},
      {"a\xE4\xB8" "b", "a" + r + r + "b"},
      {"\x80", r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF8\x88", r + r},
      {"\xC3\xA9\xC3", "\xC3\xA9" + r},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(replace_ill_formed_utf8_bytes(bytes), text) << testing::PrintToString(bytes);
}

TEST(Utf8Character, ContinuationBytesAreTheTenPrefixedOnes) {
  for (int b = 0; b < 256; ++b) {
    const bool is_continuation = b >= 0x80 && b <= 0xBF;
    EXPECT_EQ(is_utf8_continuation_byte(static_cast<char>(b)), is_continuation) << b;
  }
}

}  // namespace
}  // namespace vuru
