#include "platform/credential_store.hpp"

#include <cstdint>

namespace vuru::platform {
namespace {

bool is_valid_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

std::optional<StoreError> check_names(std::string_view service, std::string_view entry) {
  if (is_valid_name(service) && is_valid_name(entry)) return std::nullopt;
  return StoreError{StoreErrorKind::invalid_name, "凭证的服务名或条目名为空或包含空字符"};
}

}  // namespace

std::optional<std::size_t> utf16_code_units(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07u;
    } else {
      return std::nullopt;  // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
    }
    if (utf8.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + k]);
      if ((next & 0xC0u) != 0x80u) return std::nullopt;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (overlong || surrogate || code_point > 0x10FFFF) return std::nullopt;
    units += code_point >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

Result<std::optional<std::string>, StoreError> CredentialStore::read(std::string_view service,
                                                                     std::string_view entry) {
  if (auto error = check_names(service, entry)) return std::move(*error);
  return read_entry(service, entry);
}

Result<void, StoreError> CredentialStore::write(std::string_view service, std::string_view entry,
                                                std::string_view secret) {
  if (auto error = check_names(service, entry)) return std::move(*error);
  const auto units = utf16_code_units(secret);
  if (!units) return StoreError{StoreErrorKind::invalid_secret, "凭证内容不是有效的 UTF-8 文本"};
  const std::size_t utf16_bytes = *units * 2;
  if (utf16_bytes > max_secret_utf16_bytes) {
    return StoreError{StoreErrorKind::secret_too_large,
                      "凭证内容过大：UTF-16 形式为 " + std::to_string(utf16_bytes) + " 字节，上限为 " +
                          std::to_string(max_secret_utf16_bytes) + " 字节"};
  }
  return write_entry(service, entry, secret);
}

Result<bool, StoreError> CredentialStore::remove(std::string_view service, std::string_view entry) {
  if (auto error = check_names(service, entry)) return std::move(*error);
  return remove_entry(service, entry);
}

}  // namespace vuru::platform
