/*
 * Turns a received close code and reason into a pair that fits a Close frame: close_frame_code
 * passes the code through sendable_close_code and the reason through sanitize_close_reason, and
 * ignores the reason when there is no code.
 */
#include "core/tunnel_ws/close_rules.hpp"

#include "base/utf8.hpp"

namespace vuru::core::tunnel_ws {
namespace {

bool is_dropped(char32_t c) noexcept {
  return (c <= 0x08) || (c >= 0x0A && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::uint16_t sendable_close_code(std::uint64_t code) noexcept {
  const bool keep = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
  return keep ? static_cast<std::uint16_t>(code) : kCloseInternalError;
}

std::string sanitize_close_reason(std::string_view reason) {
  std::string out;
  std::size_t at = 0;
  while (at < reason.size()) {
    const auto character = decode_utf8_character(reason.substr(at));
    if (!character) {
      ++at;  // a malformed byte is dropped
      continue;
    }
    if (!is_dropped(character->scalar)) {
      // With 122 bytes kept, a two-byte character ends the loop here, so a later one-byte
      // character is not pulled forward to fill the gap.
      if (out.size() + character->length > kMaxCloseReasonBytes) break;
      out.append(reason.substr(at, character->length));
    }
    at += character->length;
  }
  return out;
}

std::optional<CloseFrameCode> close_frame_code(std::optional<std::uint16_t> code, std::string_view reason) {
  if (!code) return std::nullopt;
  return CloseFrameCode{sendable_close_code(*code), sanitize_close_reason(reason)};
}

}  // namespace vuru::core::tunnel_ws
