#include "core/tunnel_ws/close_rules.hpp"

namespace vuru::core::tunnel_ws {
namespace {

// Decodes one well-formed UTF-8 sequence at `at`; its length, or 0 for a malformed one.
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& out) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; value = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; value = lead & 0x0F; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; value = lead & 0x07; }
  else return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  out = value;
  return length;
}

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
    char32_t c = 0;
    const std::size_t length = utf8_sequence(reason, at, c);
    if (length == 0) {
      ++at;
      continue;
    }
    if (!is_dropped(c)) {
      if (out.size() + length > kMaxCloseReasonBytes) break;
      out.append(reason.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::optional<CloseFrameCode> close_frame_code(std::optional<std::uint16_t> code, std::string_view reason) {
  if (!code) return std::nullopt;
  return CloseFrameCode{sendable_close_code(*code), sanitize_close_reason(reason)};
}

}  // namespace vuru::core::tunnel_ws
