/*
 * Puts the same argument checks in front of every store. Each public call checks the names, write
 * also checks the secret, and only then does the private virtual supplied by the implementation
 * run. A refused call returns its error before that virtual is reached, so implementations can
 * rely on checked arguments.
 */
#include "platform/credential_store.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace vuru::platform {
namespace {

// A NUL would cut the name short where a store passes it on as a C string, so two different names
// could reach the same entry.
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
  while (!utf8.empty()) {
    const auto character = decode_utf8_character(utf8);
    if (!character) return std::nullopt;
    // "a€😀" gives 1 + 1 + 2 = 4 units from 8 UTF-8 bytes; empty text gives 0, not nullopt.
    units += character->scalar >= 0x10000 ? 2 : 1;
    utf8.remove_prefix(character->length);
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
  // The limit itself is allowed: 1280 units make 2560 bytes and pass, 1281 make 2562 and are
  // refused.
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
