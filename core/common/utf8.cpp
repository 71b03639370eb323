/*
 * Checks, repairs and writes UTF-8. The validator and ill_formed_subpart apply the same lead bytes
 * and second-byte ranges and must change together. Repair returns valid text as it is; otherwise
 * it copies the well-formed runs and puts one replacement character in place of each ill-formed
 * piece.
 */
#include "core/common/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace vuru::core {
namespace {

// The length of the maximal subpart of the ill-formed sequence at the start of `s`: its lead byte
// and the continuation bytes that still fit a well-formed sequence.
std::size_t ill_formed_subpart(std::string_view s) noexcept {
  // `s` must not be empty.
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, or a lead such as C0 or F5, stands alone.
    return 1;
  }
  std::size_t k = 1;
  // E2 82 41 stops at 41 and gives 2, so the "A" is kept as a character of its own; E0 80 gives 1,
  // as 80 is below A0.
  for (; k < length && k < s.size(); ++k) {
    const auto next = static_cast<unsigned char>(s[k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) break;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      // Copied because `p` may not be aligned for a 64-bit read. The mask tests the top bit of
      // each byte, so byte order does not matter.
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Must come before the reads of p[1] and beyond: a sequence cut off by the end of the text is
    // invalid.
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + kUtf8ReplacementCharacter.size());
  // Well-formed runs are copied whole; only ill-formed sequences break them.
  std::size_t run = 0;
  // Bytes from `run` up to `i` are well-formed but not yet copied.
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (const auto character = decode_utf8_character(bytes.substr(i))) {
      i += character->length;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append(kUtf8ReplacementCharacter);
    if (replaced != nullptr) *replaced = true;
    // At least 1, so the loop always moves on.
    i += ill_formed_subpart(bytes.substr(i));
    run = i;
  }
  // The run after the last replacement is still pending.
  out.append(bytes.substr(run));
  return out;
}

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vuru::core
