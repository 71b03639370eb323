// The mock-data generator: PCG32 seed expansion into a ChaCha12 keystream, and the uniform draws.

#include <bit>
#include <cstring>

#include "core/toolbox/tool_parts.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr int kDoubleRounds = 6;  // ChaCha12

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) noexcept {
  x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

// Each double round mixes the four columns and then the four diagonals of the 4 by 4 state, so six
// make twelve rounds.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input, int double_rounds) noexcept {
  std::array<std::uint32_t, 16> x = input;
  for (int i = 0; i < double_rounds; ++i) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Adding the input back keeps the block from being undone by running the rounds in reverse.
  for (std::size_t i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

MockRng::MockRng(std::uint64_t seed) noexcept {
  // "expand 32-byte k"
  state_[0] = 0x61707865;
  state_[1] = 0x3320646e;
  state_[2] = 0x79622d32;
  state_[3] = 0x6b206574;
  std::uint64_t s = seed;
  for (std::size_t i = 0; i < 8; ++i) {
    // The arithmetic relies on wrapping modulo 2^64. The top five bits of s then choose a rotation
    // from 0 to 31 for each key word.
    s = s * 6364136223846793005ull + 11634580027462260723ull;
    const auto shifted = static_cast<std::uint32_t>((s >> 45) ^ (s >> 27));
    state_[4 + i] = std::rotr(shifted, static_cast<int>(s >> 59));
  }
  // Words 12 and 13 are the block counter, 14 and 15 the nonce: all zero.
}

void MockRng::refill() noexcept {
  block_ = chacha_block(state_, kDoubleRounds);
  // The counter moves on after the block is made, so the first block uses counter 0. The carry
  // makes words 12 and 13 one 64-bit counter.
  if (++state_[12] == 0) ++state_[13];
  next_word_ = 0;
}

std::uint32_t MockRng::next_u32() noexcept {
  if (next_word_ == block_.size()) refill();
  return block_[next_word_++];
}

std::uint64_t MockRng::next_u64() noexcept {
  // The first word drawn is the low half; swapping these lines would change all 64-bit draws of a
  // seed.
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return high << 32 | low;
}

std::uint32_t MockRng::uniform_u32(std::uint32_t low, std::uint32_t high) noexcept {
  const std::uint32_t range = high - low;
  // high must exceed low, as a zero range would shift by the full width. For a range of 3 the zone
  // ends at 3 * 2^30 - 1; products whose low half lies above it are redrawn, leaving exactly 2^30
  // words for each result.
  const std::uint32_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    const std::uint64_t product = static_cast<std::uint64_t>(next_u32()) * range;
    if (static_cast<std::uint32_t>(product) <= zone) return low + static_cast<std::uint32_t>(product >> 32);
  }
}

std::uint64_t MockRng::uniform_u64(std::uint64_t low, std::uint64_t high) noexcept {
  const std::uint64_t range = high - low;
  const std::uint64_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * range;
    if (static_cast<std::uint64_t>(product) <= zone) return low + static_cast<std::uint64_t>(product >> 64);
  }
}

double MockRng::uniform_double(double low, double high) noexcept {
  const double scale = high - low;
  for (;;) {
    // Fills the 52 fraction bits under the exponent of 1.0, giving a value in [1, 2); subtracting
    // 1 then gives [0, 1).
    const std::uint64_t bits = (next_u64() >> 12) | 0x3FF0000000000000ull;
    double one_to_two = 0;
    std::memcpy(&one_to_two, &bits, sizeof bits);
    const double value = (one_to_two - 1.0) * scale + low;
    // Rounding can land exactly on high, which is excluded, so such a value is drawn again.
    if (value < high) return value;
  }
}

}  // namespace vuru::core::toolbox
