// Uuid: the accepted text forms, the refused ones, and the written form.
#include "core/common/uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace vuru::core {
namespace {

// The written form: lower case with hyphens. The fault test below also builds its texts from it.
constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, AcceptedFormsGiveTheSameValue) {
  // Digits may be in either case and mixed, with or without hyphens; the braced and urn forms
  // carry the hyphenated digits.
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67E55044-10b1-426F-9247-bb680e5fe0c8",
  };
  for (auto text : forms) {
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id) << text << ": " << id.error().reason;
    EXPECT_EQ(id->to_string(), kCanonical) << text;
  }
}

TEST(Uuid, RefusedForms) {
  // Surrounding spaces are not trimmed, the urn prefix must be lower case, and braces or the
  // prefix demand hyphens. The text with a hyphen moved to its end still has 36 characters, so a
  // length check alone would let it through. In the last one a two-byte character stands for the
  // final digit: 32 characters but 33 bytes.
  const std::string_view forms[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",
      "67e5504410b1-426f-9247-bb680e5fe0c8-",
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "67e5504410b1426f9247bb680e5fe0c\xc3\xa9",
  };
  for (auto text : forms) {
    auto id = Uuid::parse(text);
    ASSERT_FALSE(id) << text;
    EXPECT_FALSE(id.error().reason.empty());
  }
  // Positions count from one, so the last of 36 characters is position 36.
  EXPECT_EQ(Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0cg").error().reason,
            "invalid character `g` at position 36: expected a hexadecimal digit");
}

// Every digit and every hyphen is checked, in the simple, hyphenated, braced and urn forms: a
// fault at any one position is refused and named at that position.
TEST(Uuid, AFaultAtAnyPositionIsRefusedThere) {
  const std::string hyphenated(kCanonical);
  // The same 32 digits without hyphens, derived so that both spellings cannot drift apart.
  std::string simple;
  for (char c : hyphenated)
    if (c != '-') simple.push_back(c);
  // Keeps the wrapping apart from the digits, so the loop below changes only the digits and
  // hyphens.
  struct Form {
    std::string prefix, digits, suffix;
  };
  const Form forms[] = {{"", simple, ""}, {"", hyphenated, ""}, {"{", hyphenated, "}"}, {"urn:uuid:", hyphenated, ""}};
  for (const Form& form : forms) {
    for (std::size_t i = 0; i < form.digits.size(); ++i) {
      // Decides which faults are tried at this place and which expectation the reason must name.
      const bool at_hyphen = form.digits[i] == '-';
      // In place of a digit: a letter past f, a hyphen, a NUL; in place of a hyphen: a digit, "_".
      const std::string faults = at_hyphen ? std::string("0_") : std::string("g-\0", 3);
      // The NUL is among the faults only because its string was built with an explicit length; a
      // plain literal would end before it.
      for (char fault : faults) {
        // Starts from a fresh copy, so each text has exactly one fault.
        std::string digits = form.digits;
        digits[i] = fault;
        const std::string text = form.prefix + digits + form.suffix;
        // Attaches the text to failures in this scope. PrintToString escapes it, which keeps a NUL
        // visible.
        SCOPED_TRACE(::testing::PrintToString(text));
        auto id = Uuid::parse(text);
        ASSERT_FALSE(id);
        // The position counts from one over the whole text, prefix included: the first digit is at
        // 2 in braces and at 10 after "urn:uuid:". The colon keeps "position 1" from matching
        // inside "position 10".
        const std::string position = "at position " + std::to_string(form.prefix.size() + i + 1) + ":";
        EXPECT_NE(id.error().reason.find(position), std::string::npos) << id.error().reason;
        EXPECT_NE(id.error().reason.find(at_hyphen ? "expected `-`" : "expected a hexadecimal digit"), std::string::npos)
            << id.error().reason;
      }
    }
  }
}

// The reason quotes the faulty character whole, and only it; a byte that starts no character is
// quoted as U+FFFD, so the reason is always well-formed text.
TEST(Uuid, TheFaultyCharacterIsQuotedWhole) {
  // One digit short of the simple form, leaving room for a faulty last byte.
  const std::string digits31 = "67e5504410b1426f9247bb680e5fe0c";
  // An opening brace and 34 characters, so three more bytes fill the braced form of 38.
  const std::string braced35 = "{67e55044-10b1-426f-9247-bb680e5fe0";
  // The texts have 32, 36 or 38 bytes, the length of an accepted form, so it is the character that
  // is at fault and not the length. Positions count bytes. Literals are split after an escape
  // because a hex escape would otherwise swallow the digits that follow. Stray continuation bytes,
  // a cut-off sequence, an encoded surrogate and \xF8 form no character and are quoted as U+FFFD,
  // whose bytes are EF BF BD.
  const std::pair<std::string, std::string> cases[] = {
      {"67e5\xE4\xB8\xAD" "04410b1426f9247bb680e5fe0", "invalid character `\xE4\xB8\xAD` at position 5: expected a hexadecimal digit"},
      {"67e55044\xE2\x80\x94" "10b1-426f-9247-bb680e5fe0", "invalid character `\xE2\x80\x94` at position 9: expected `-`"},
      // The closing brace's place holds the last byte of a character: the character is quoted, at its start.
      {braced35 + "c\xC3\xA9", "invalid character `\xC3\xA9` at position 37: expected `}`"},
      {braced35 + "c\x80\x80", "invalid character `\xEF\xBF\xBD` at position 38: expected `}`"},
      {"67e5\x80" "04410b1426f9247bb680e5fe0c8", "invalid character `\xEF\xBF\xBD` at position 5: expected a hexadecimal digit"},
      {"67e5\xC3" "x04410b1426f9247bb680e5fe0c", "invalid character `\xEF\xBF\xBD` at position 5: expected a hexadecimal digit"},
      {"67e5\xED\xA0\x80" "04410b1426f9247bb680e5fe0", "invalid character `\xEF\xBF\xBD` at position 5: expected a hexadecimal digit"},
      {digits31.substr(0, 30) + "\xF0\x9F", "invalid character `\xEF\xBF\xBD` at position 31: expected a hexadecimal digit"},
      {digits31 + "\xF8", "invalid character `\xEF\xBF\xBD` at position 32: expected a hexadecimal digit"},
  };
  for (const auto& [text, reason] : cases) {
    auto id = Uuid::parse(text);
    ASSERT_FALSE(id) << ::testing::PrintToString(text);
    // Compares the whole reason, so an extra byte quoted beside the character fails too.
    EXPECT_EQ(id.error().reason, reason) << ::testing::PrintToString(text);
  }
}

TEST(Uuid, EachDigitLandsInItsOwnNibble) {
  struct Case {
    std::string_view text, written;
  };
  // Runs of different digits reveal swapped or shifted nibbles, which repeated digits would hide.
  // The last two rows set one nibble at either end and expect the others to stay zero.
  constexpr Case kCases[] = {
      {"0123456789abcdefABCDEF0123456789", "01234567-89ab-cdef-abcd-ef0123456789"},
      {"fEDCBA98-7654-3210-FedC-bA9876543210", "fedcba98-7654-3210-fedc-ba9876543210"},
      {"{00000000-0000-0000-0000-00000000000F}", "00000000-0000-0000-0000-00000000000f"},
      {"urn:uuid:F0000000-0000-0000-0000-000000000000", "f0000000-0000-0000-0000-000000000000"},
  };
  for (const Case& c : kCases) {
    auto id = Uuid::parse(c.text);
    ASSERT_TRUE(id) << c.text << ": " << id.error().reason;
    EXPECT_EQ(id->to_string(), c.written);
  }
}

TEST(Uuid, NilAndRandom) {
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
  EXPECT_FALSE(Uuid::parse(kCanonical)->is_nil());

  // Collects the ids to detect repeats; this relies on a hash for Uuid.
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::v4().value();
    // Index 14 follows eight digits, a hyphen, four digits and a hyphen.
    EXPECT_EQ(id.to_string()[14], '4');                              // version
    // Index 19 opens the fourth group. The top two bits of this digit are 10, which leaves 8, 9, a
    // or b.
    EXPECT_NE(std::string_view("89ab").find(id.to_string()[19]), std::string_view::npos);  // variant
    // insert reports false for a value already present. With 122 random bits, a repeat among 64
    // ids is practically impossible.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Uuid, OrderingFollowsTheBytes) {
  // The low id has a large last byte and the high one a small first byte, so a comparison starting
  // from the wrong end would reverse the order.
  const Uuid low = Uuid::parse("00000000-0000-0000-0000-0000000000ff").value();
  const Uuid high = Uuid::parse("01000000-0000-0000-0000-000000000000").value();
  EXPECT_LT(low, high);
  // Equality depends on the bytes, not on the form or letter case that was parsed.
  EXPECT_EQ(Uuid::parse("{67E55044-10B1-426F-9247-BB680E5FE0C8}").value(), Uuid::parse(kCanonical).value());
}

}  // namespace
}  // namespace vuru::core
