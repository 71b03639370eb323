#include "core/common/uuid.hpp"

#include "base/hex_digits.hpp"
#include "base/utf8.hpp"
#include "core/common/text.hpp"
#include "platform/secure_random.hpp"

namespace vuru::core {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kBracedLength = 38;
constexpr std::size_t kUrnLength = 45;
constexpr std::array<std::size_t, 4> kHyphenOffsets = {8, 13, 18, 23};

// The character at `offset` as text: the well-formed character that starts there, or U+FFFD for a
// byte that starts none, so that a reason is always well-formed text.
std::string character_at(std::string_view text, std::size_t offset) {
  const auto character = decode_utf8_character(text.substr(offset));
  return character ? std::string(text.substr(offset, character->length)) : std::string(kUtf8ReplacementCharacter);
}

// Where the character that ends `text` starts: a well-formed one's first byte, else the last byte.
std::size_t last_character_offset(std::string_view text) {
  for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
    const auto character = decode_utf8_character(text.substr(text.size() - length));
    if (character && character->length == length) return text.size() - length;
  }
  return text.size() - 1;
}

UuidError bad_character(std::string_view whole, std::size_t offset, std::string_view expected) {
  return UuidError{"invalid character `" + character_at(whole, offset) + "` at position " +
                   std::to_string(offset + 1) + ": expected " + std::string(expected)};
}

// Each byte's hex value, or kNotHex.
constexpr std::uint8_t kNotHex = 0x10;
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const int value = hex_digit_value(static_cast<char>(c));
    table[c] = value < 0 ? kNotHex : static_cast<std::uint8_t>(value);
  }
  return table;
}();

// Where each byte's two digits start: in the simple form, and in the hyphenated one.
constexpr std::array<std::uint8_t, 16> kSimplePairs = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
constexpr std::array<std::uint8_t, 16> kHyphenatedPairs = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// The bytes of well-formed `digits`, or false (leaving `bytes` unspecified) for read_digits to
// find the first fault.
bool read_well_formed(std::string_view digits, bool hyphenated, Uuid::Bytes& bytes) noexcept {
  if (hyphenated) {
    for (const std::size_t at : kHyphenOffsets)
      if (digits[at] != '-') return false;
  }
  const auto& pairs = hyphenated ? kHyphenatedPairs : kSimplePairs;
  std::uint8_t faults = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::uint8_t high = kHexValues[static_cast<unsigned char>(digits[pairs[i]])];
    const std::uint8_t low = kHexValues[static_cast<unsigned char>(digits[pairs[i] + 1])];
    faults |= high | low;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return (faults & kNotHex) == 0;
}

// Reads 32 hex digits from `digits` (36 characters with hyphens when `hyphenated`). `base` is the
// offset of `digits` within `whole`, for the reason text.
Result<Uuid, UuidError> read_digits(std::string_view whole, std::size_t base, std::string_view digits,
                                    bool hyphenated) {
  Uuid::Bytes bytes{};
  if (read_well_formed(digits, hyphenated, bytes)) return Uuid(bytes);
  bytes = {};
  std::size_t next_hyphen = 0;  // index into kHyphenOffsets
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (hyphenated && next_hyphen < kHyphenOffsets.size() && i == kHyphenOffsets[next_hyphen]) {
      if (digits[i] != '-') return bad_character(whole, base + i, "`-`");
      ++next_hyphen;
      continue;
    }
    const int value = hex_digit_value(digits[i]);
    if (value < 0) return bad_character(whole, base + i, "a hexadecimal digit");
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
    ++nibble;
  }
  return Uuid(bytes);
}

}  // namespace

Result<Uuid, UuidError> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case kSimpleLength:
      return read_digits(text, 0, text, false);
    case kHyphenatedLength:
      return read_digits(text, 0, text, true);
    case kBracedLength:
      if (text.front() != '{') return bad_character(text, 0, "`{`");
      if (text.back() != '}') return bad_character(text, last_character_offset(text), "`}`");
      return read_digits(text, 1, text.substr(1, kHyphenatedLength), true);
    case kUrnLength:
      if (!text.starts_with(kUrnPrefix))
        return UuidError{"invalid prefix: a UUID of 45 characters must start with `urn:uuid:`"};
      return read_digits(text, kUrnPrefix.size(), text.substr(kUrnPrefix.size()), true);
    default:
      return UuidError{"invalid length: expected 32 hexadecimal digits, or 36, 38 or 45 characters "
                       "in a hyphenated form, found " +
                       std::to_string(text.size()) + " characters"};
  }
}

std::optional<Uuid> Uuid::v4() {
  Bytes bytes{};
  if (!platform::try_fill_random(bytes)) return std::nullopt;
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(kHyphenatedLength);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex_byte(out, bytes_[i]);
  }
  return out;
}

bool Uuid::is_nil() const noexcept {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

}  // namespace vuru::core

std::size_t std::hash<vuru::core::Uuid>::operator()(const vuru::core::Uuid& id) const noexcept {
  // FNV-1a over the 16 bytes.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (auto b : id.bytes()) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(hash);
}
