#include "core/common/hex.hpp"

namespace vuru::core {
namespace {

std::string hex_with(std::string_view bytes, std::string_view digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace

std::string hex_lower(std::string_view bytes) { return hex_with(bytes, "0123456789abcdef"); }
std::string hex_upper(std::string_view bytes) { return hex_with(bytes, "0123456789ABCDEF"); }

}  // namespace vuru::core
