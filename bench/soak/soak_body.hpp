#pragma once
// The bodies of the soak benchmark, derived from a seed: the target makes each answer from the
// seed in its request's path, and the load client, which chose the seed, checks the answer byte
// for byte against the same bytes. A request body is made from its seed with kRequestSalt mixed
// in, so that it never equals its answer.
//
// Paths of the soak target (soak_target.hpp):
//   /b/<seed>/<size>            GET: 200, <size> bytes made from <seed>
//   /p/<seed>/<size>/<sent>     POST with <sent> bytes made from <seed> ^ kRequestSalt: the same
//                               answer when the body arrived intact, 422 otherwise
// <seed> is 16 lower-case hex digits, sizes are decimal and at most kMaxSoakBody. Every answer
// names its seed in kSeedHeader, so a client tells an answer meant for another request from a
// corrupted one.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex_digits.hpp"

namespace vuru::bench {

inline constexpr std::size_t kMaxSoakBody = 1 << 20;
inline constexpr std::uint64_t kRequestSalt = 0x5a17'c0de'f00d'0001ull;
inline constexpr const char* kSeedHeader = "x-soak-seed";

inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e37'79b9'7f4a'7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebull;
  return z ^ (z >> 31);
}

// Writes the `size` bytes of `seed` to `out` (which holds at least `size` bytes).
inline void fill_soak_body(std::uint64_t seed, std::size_t size, char* out) {
  std::uint64_t state = seed;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = splitmix64(state);
    std::memcpy(out + at, &word, 8);
  }
  if (at < size) {
    const std::uint64_t word = splitmix64(state);
    std::memcpy(out + at, &word, size - at);
  }
}

inline std::string soak_body(std::uint64_t seed, std::size_t size) {
  std::string body(size, '\0');
  fill_soak_body(seed, size, body.data());
  return body;
}

// Whether `body` is exactly the `size` bytes of `seed`.
inline bool is_soak_body(std::string_view body, std::uint64_t seed, std::size_t size) {
  if (body.size() != size) return false;
  std::uint64_t state = seed;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = splitmix64(state);
    if (std::memcmp(body.data() + at, &word, 8) != 0) return false;
  }
  if (at < size) {
    const std::uint64_t word = splitmix64(state);
    if (std::memcmp(body.data() + at, &word, size - at) != 0) return false;
  }
  return true;
}

inline std::string seed_text(std::uint64_t seed) {
  std::string text(16, '0');
  for (int i = 0; i < 16; ++i) text[15 - i] = kLowerHexDigits[(seed >> (4 * i)) & 0xf];
  return text;
}

inline std::optional<std::uint64_t> parse_seed(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t seed = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return std::nullopt;
    seed = (seed << 4) | digit;
  }
  return seed;
}

// A size of at most kMaxSoakBody, in decimal without a sign or leading zeros.
inline std::optional<std::size_t> parse_size(std::string_view text) {
  if (text.empty() || text.size() > 7 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value > kMaxSoakBody) return std::nullopt;
  return value;
}

}  // namespace vuru::bench
