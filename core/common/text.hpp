#pragma once
// Small text helpers shared by the areas.

#include <cstddef>
#include <string>
#include <string_view>

namespace vuru::core {

// Removes leading and trailing Unicode White_Space (ASCII blanks, NBSP, the U+2000 block, U+3000...)
// from UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text, after trim_unicode_whitespace, is empty.
inline bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// The Unicode lower-case form of UTF-8 text: how names that must differ in more than case compare.
std::string unicode_lowercase(std::string_view text);

// Whether any character of the UTF-8 text is Unicode White_Space.
bool contains_unicode_whitespace(std::string_view text);

// The value of one hexadecimal digit (either case), -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `byte` as "%XX", the digits in upper case.
void append_percent_escape(std::string& out, unsigned char byte);

// The text with every byte but the ASCII letters and digits as "%XX" (upper case).
std::string percent_encode_non_alphanumerics(std::string_view text);

// Each "%XX" escape (hexadecimal digits of either case) becomes its byte; everything else, a "%"
// without two digits after it included, is copied as it is.
std::string percent_decode(std::string_view text);

// Whether the whole text is a decimal float that strtod reads in full: an optional sign, then
// digits with an optional fraction (one digit at least) and an optional exponent with its digits,
// or inf, infinity or nan in any case.
bool is_decimal_float_text(std::string_view text) noexcept;

// Text from a peer or the service as it is to be shown, by the same rule the window's pages use
// (displayText; tests/common/visible_text_cases.json holds the cases both sides check): each C0
// control but tab and line feed as its control picture (U+2400 + the code, DEL as U+2421), and as
// U+FFFD each character that draws nothing or steers what follows, so that none of them hides,
// joins or reverses text: the C1 controls (U+0080-U+009F), the text-direction embeddings,
// overrides, isolates and marks (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, U+061C), the
// zero-width spaces, joiners and word joiner (U+200B-U+200D, U+2060, U+FEFF), the invisible
// operators and deprecated format characters (U+2061-U+206F), the line and paragraph separators
// (U+2028, U+2029), the soft hyphen (U+00AD), the combining grapheme joiner (U+034F), the Hangul
// fillers (U+115F, U+1160, U+3164, U+FFA0), the Khmer inherent vowels (U+17B4, U+17B5), the
// Mongolian variation selectors and vowel separator (U+180B-U+180F), the interlinear annotation
// marks (U+FFF9-U+FFFB), the musical format characters (U+1D173-U+1D17A) and the tag characters
// (U+E0000-U+E007F). Bytes that make no character become U+FFFD too.
std::string visible_text(std::string_view text);

// The number of Unicode scalar values of valid UTF-8 text (bytes that start a character).
std::size_t count_scalar_values(std::string_view text) noexcept;

}  // namespace vuru::core
