/*
 * Turns bytes into Base64 text and back, in the standard and the URL-safe alphabet. Reverse lookup
 * tables are built from the alphabets at compile time, and the decoding functions all end in
 * decode_as, which gathers six bits per character and hands out a byte whenever eight are pending.
 * Encoding takes three bytes at a time and treats the one or two left over separately. Text that
 * breaks a rule yields nullopt, not the bytes decoded so far.
 */
#include "core/common/base64.hpp"

#include <array>
#include <cstdint>

namespace vuru::core {
namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view table_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::url ? kUrlAlphabet : kStandardAlphabet;
}

// The value of each byte in the alphabet, -1 for a byte outside it.
constexpr std::array<int, 256> values_of(std::string_view table) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < table.size(); ++i) value[static_cast<unsigned char>(table[i])] = static_cast<int>(i);
  return value;
}

constexpr auto kStandardValues = values_of(kStandardAlphabet);
constexpr auto kUrlValues = values_of(kUrlAlphabet);

// Decodes straight into the caller's container, so secret bytes are never copied through a temporary.
template <typename Bytes>
std::optional<Bytes> decode_as(std::string_view text, Base64Alphabet alphabet, bool padded) {
  const auto& value = alphabet == Base64Alphabet::url ? kUrlValues : kStandardValues;
  std::string_view body = text;
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two "=" are stripped. In "A===" the third stays in the body, passes the length test
    // and is then refused as a character outside the alphabet.
    std::size_t pads = 0;
    while (pads < 2 && pads < body.size() && body[body.size() - 1 - pads] == '=') ++pads;
    body = body.substr(0, body.size() - pads);
    // Exactly the padding the last group needs: 2 data characters take "==", 3 take "=".
    if (pads > 0 && body.size() % 4 != 4 - pads) return std::nullopt;
  }
  // One character over a whole group carries six bits, too few for a byte. Without this test a
  // lone "A" would pass the zero-bits test below and decode to nothing.
  if (body.size() % 4 == 1) return std::nullopt;

  Bytes out;
  out.reserve(body.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Bits already handed out drift up and fall off the top, which is harmless: at most 12 low
    // bits are pending at once.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<typename Bytes::value_type>((acc >> bits) & 0xFF));
    }
  }
  // The unused low bits of the last character must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const std::string_view table = table_of(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through uint8_t first, so a negative char cannot spread its sign over its
    // neighbours. "Man" gives 0x4D616E, read out six bits at a time as "TWFu".
    const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += table[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // The missing bytes count as zero, which leaves the unused low bits zero as decode_as demands.
  // "M" gives 0x4D0000, hence "TQ" and two pads.
  std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
  if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
  out += table[(n >> 18) & 63];
  out += table[(n >> 12) & 63];
  if (rest == 2) out += table[(n >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, bool padded) {
  return decode_as<std::string>(text, alphabet, padded);
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
  if (auto padded = base64_decode(text, Base64Alphabet::standard, true)) return padded;
  return base64_decode(text, Base64Alphabet::standard, false);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  return base64_encode(text, Base64Alphabet::url, false);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode_as<std::vector<std::uint8_t>>(text, Base64Alphabet::url, false);
}

std::optional<std::vector<std::uint8_t>> base64url_decode_either_padding(std::string_view text) {
  if (auto unpadded = base64url_decode(text)) return unpadded;
  return decode_as<std::vector<std::uint8_t>>(text, Base64Alphabet::url, true);
}

}  // namespace vuru::core
