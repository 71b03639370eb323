#pragma once
// The account, project and keyring of the tests that build document packages and the document
// service without the fake service, and master keys of one repeated byte.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/common/uuid.hpp"
#include "core/document_keyring/secret.hpp"

namespace vuru::core::api_document::test {

inline const Uuid kUser = Uuid::parse("0190a1b2-0000-7000-8000-0000000000a1").value();
inline const Uuid kProject = Uuid::parse("0190a1b2-0000-7000-8000-0000000000b2").value();
inline const Uuid kKeyring = Uuid::parse("0190a1b2-0000-7000-8000-0000000000c3").value();
inline constexpr std::string_view kOrigin = "https://api.example.test";

inline document_keyring::Secret32 filled_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return document_keyring::Secret32{std::span<const std::uint8_t, 32>(bytes)};
}

}  // namespace vuru::core::api_document::test
