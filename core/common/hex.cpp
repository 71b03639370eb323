/*
 * Both spellings share hex_with and differ only in the digit table they pass to it.
 */
#include "core/common/hex.hpp"

#include "base/hex_digits.hpp"

namespace vuru::core {
namespace {

std::string hex_with(std::string_view bytes, std::string_view digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Without the cast, bytes from 0x80 up would be negative where char is signed.
  for (const char c : bytes) append_hex_byte(out, static_cast<unsigned char>(c), digits);
  return out;
}

}  // namespace

std::string hex_lower(std::string_view bytes) { return hex_with(bytes, kLowerHexDigits); }
std::string hex_upper(std::string_view bytes) { return hex_with(bytes, kUpperHexDigits); }

}  // namespace vuru::core
