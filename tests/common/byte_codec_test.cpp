// The byte codecs of common: Base64 in both alphabets, with and without padding; hex; percent
// escapes; lossy UTF-8; SHA-256.

#include "core/common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/common/hex.hpp"
#include "core/common/sha256.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"

namespace vuru::core {
namespace {

// Holds each byte value once, in order, so an index equals the byte found there. The slices and
// digit offsets in the tests below rely on that.
const std::string kAllBytes = [] {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}();

TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
  struct Case {
    std::string bytes;
    Base64Alphabet alphabet;
    bool pad;
    std::string text;
  };
  const Case cases[] = {
      {"", Base64Alphabet::standard, true, ""},
      {"h", Base64Alphabet::standard, true, "aA=="},
      {"hi", Base64Alphabet::standard, true, "aGk="},
      {"hi!", Base64Alphabet::standard, true, "aGkh"},
      {"hello>???", Base64Alphabet::standard, true, "aGVsbG8+Pz8/"},
      {"hello>???", Base64Alphabet::url, true, "aGVsbG8-Pz8_"},
      {"h", Base64Alphabet::url, false, "aA"},
      {"hi", Base64Alphabet::standard, false, "aGk"},
      {std::string("\xfb\xff", 2), Base64Alphabet::standard, true, "+/8="},
  };
  // Each row is checked in both directions with the same alphabet and padding, so a row is valid
  // only if its text is exactly what the encoder writes.
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes, c.alphabet, c.pad), c.text) << c.text;
    EXPECT_EQ(base64_decode(c.text, c.alphabet, c.pad), c.bytes) << c.text;
  }
  for (const auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url}) {
    for (const bool pad : {true, false}) {
      for (std::size_t size = 0; size <= 5; ++size) {
        // Takes bytes from both ends of the range: size 3 gives F7 F8 F9 00 01 02. The lengths run
        // 0, 2, 4, 6, 8, 10, which covers each remainder modulo 3 and so each form of the last
        // group.
        const std::string bytes = kAllBytes.substr(250 - size, size) + kAllBytes.substr(0, size);
        EXPECT_EQ(base64_decode(base64_encode(bytes, alphabet, pad), alphabet, pad), bytes) << size;
      }
      // 256 bytes are 85 groups of three and one byte over, so the long text also ends in a
      // partial group.
      EXPECT_EQ(base64_decode(base64_encode(kAllBytes, alphabet, pad), alphabet, pad), kAllBytes);
    }
  }
}

TEST(Base64, CanonicalReaderTakesOnlyWhatTheEncoderWrites) {
  EXPECT_EQ(base64_decode_canonical(""), std::string());
  // The last character "k" is 36, binary 100100: four bits of data and two unused zero bits. "l"
  // is 37, binary 100101, which sets an unused bit, so "aGl=" in the list below is refused
  // although it would yield the same bytes.
  EXPECT_EQ(base64_decode_canonical("aGk="), std::string("hi"));
  EXPECT_EQ(base64_decode_canonical("aGVsbG8+Pz8/"), std::string("hello>???"));
  // Short, unused bits set, white space, the URL alphabet, "=" not at the end, a data URI, too
  // much or too little padding.
  for (const char* bad : {"aGk", "aGl=", "aG k=", "aGk=\n", "a-k=", "a_k=", "=aGk", "aG==aGk=", "data:,aGk=", "aA=",
                          "aA===", "aGk==", "====", "a==="}) {
    EXPECT_FALSE(base64_decode_canonical(bad)) << bad;
  }
}

TEST(Base64, UnpaddedAndLenientReaders) {
  EXPECT_EQ(base64_decode("aGk", Base64Alphabet::standard, false), std::string("hi"));
  EXPECT_FALSE(base64_decode("aGk=", Base64Alphabet::standard, false));  // no "=" when unpadded
  // Four characters make three bytes; the fifth carries only six bits, too few for another byte.
  EXPECT_FALSE(base64_decode("aGkha", Base64Alphabet::standard, false));  // a dangling character
  EXPECT_FALSE(base64_decode("aGl", Base64Alphabet::standard, false));    // unused bits set
  // Twelve characters need no padding, so only "+" and "/" can be the cause of the refusal.
  EXPECT_FALSE(base64_decode("aGVsbG8+Pz8/", Base64Alphabet::url, false));
  EXPECT_EQ(base64_decode_lenient("aGk="), std::string("hi"));
  EXPECT_EQ(base64_decode_lenient("aGk"), std::string("hi"));
  // Lenient means that the padding may be left out, not that its amount may be wrong.
  EXPECT_FALSE(base64_decode_lenient("aGk=="));
}

TEST(Hex, TwoDigitsPerByteInEitherCase) {
  // The length is given because the literal starts with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(hex_lower(std::string("\x00\xab\x0f", 3)), "00ab0f");
  EXPECT_EQ(hex_upper(std::string("\x00\xab\x0f", 3)), "00AB0F");
  EXPECT_EQ(hex_lower(""), "");
  const std::uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(bytes)), "deadbeef");
  const std::string all = hex_lower(kAllBytes);
  EXPECT_EQ(all.size(), 512u);
  EXPECT_EQ(all.substr(0, 6), "000102");
  // Two digits per byte put byte 253 at offset 506, so this tail is the last three bytes.
  EXPECT_EQ(all.substr(506), "fdfeff");
}

TEST(PercentDecode, EscapesOfTwoDigitsBecomeBytesAndAnythingElseStays) {
  // Decoding is a single pass: "%2541" gives "%41" and is not decoded again. In "%%41" the first
  // "%" has no two digits after it and stays, while the second still starts an escape. "+" is not
  // turned into a space.
  const std::pair<std::string, std::string> cases[] = {
      {"a%2Fb", "a/b"},   {"%4a%4A", "JJ"},     {"%41", "A"},        {"x%41", "xA"},
      {"%", "%"},         {"%4", "%4"},         {"a%4", "a%4"},      {"%G1", "%G1"},
      {"%1G", "%1G"},     {"%%41", "%A"},       {"%2541", "%41"},    {"%00", std::string("\0", 1)},
      {"%FF%fe", "\xFF\xFE"}, {"100%", "100%"}, {"+%20+", "+ +"},    {"", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(percent_decode(text), bytes) << text;
}

// Each maximal ill-formed subpart is one U+FFFD: a lead byte with the continuation bytes that still
// fit a well-formed sequence, so a truncated character is one fault and a surrogate three.
TEST(Utf8Lossy, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  // After ED only 80 to 9F may follow, so in ED A0 80 no two bytes belong together and each is
  // replaced alone. F0 9F 98 is a proper start of a character and becomes one replacement. In E4
  // B8 E4 B8 AD the second E4 ends the broken character but is kept as the start of the next.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\x80\x80", r + r},
      {"\xE4\xB8", r},
      {"\xE4\xB8x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xED\xA0\x80", r + r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xC0\xAF", r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF5\x80", r + r},
      {"\xE4\xB8\xE4\xB8\xAD", r + "\xE4\xB8\xAD"},
      {"x\xE4", "x" + r},
  };
  for (const auto& [bytes, text] : cases) {
    // Starts as true so that clean input passes only if the decoder itself clears the flag.
    bool replaced = true;
    EXPECT_EQ(decode_utf8_lossy(bytes, &replaced), text) << ::testing::PrintToString(bytes);
    // Comparing input and output tells whether something was replaced, because no row has U+FFFD
    // in its input.
    EXPECT_EQ(replaced, bytes != text) << ::testing::PrintToString(bytes);
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vuru::core
