#pragma once
// The store of the refresh credential: one StoredRefreshCredential per REST base URL, kept by the
// platform's credential-store facility under service "com.vexlin.vuru" and the entry
// "auth-session-v1-<scheme>-<host>-<port>" of that URL.
//
// All operations are synchronous and may block the calling thread while the platform store works.
// Callers serialise them (the session manager calls them under its refresh lock).
//
// Platform values: the damaged-record message names this platform's secure storage
// ("Linux安全存储"); the entry name, the record layout and the error variants are unchanged.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/records.hpp"
#include "core/error/core_error.hpp"
#include "core/net/url.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::auth {

inline constexpr std::string_view kCredentialService = "com.vexlin.vuru";
inline constexpr std::string_view kSessionEntryPrefix = "auth-session-v1-";
inline constexpr std::uint32_t kCredentialVersion = 1;
inline constexpr std::string_view kDamagedCredential = "Linux安全存储中的登录凭证已经损坏";
inline constexpr std::string_view kUnsupportedCredentialVersion = "不支持的登录凭证存储版本：";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored credential, nothing when the entry does not exist, or SecureStorage: a damaged
  // record, a version other than 1, or the facility's own failure.
  virtual CoreResult<std::optional<StoredRefreshCredential>> load() = 0;
  // Writes {"version":1,"api_origin":...,"refresh_token":...}, replacing what was there.
  // SecureStorage when the facility refuses, Json when the record cannot be written.
  virtual CoreResult<void> save(std::string_view api_origin, std::string_view refresh_token) = 0;
  // Removes the entry; a missing entry is success.
  virtual CoreResult<void> remove() = 0;
};

// "auth-session-v1-" + scheme + "-" + host ("unknown" without one; IPv6 in brackets) + "-" + port
// (the URL's, else the scheme's default: http/ws 80, https/wss 443, ftp 21, else 0).
std::string session_entry_name(const net::Url& rest_base);

// The implementation over the platform facility.
class PlatformCredentialStore final : public CredentialStore {
 public:
  // Never fails; nothing is read until the first call.
  static std::shared_ptr<PlatformCredentialStore> for_api_origin(const net::Url& rest_base,
                                                                 std::shared_ptr<platform::CredentialStore> facility);

  PlatformCredentialStore(std::string entry, std::shared_ptr<platform::CredentialStore> facility)
      : entry_(std::move(entry)), facility_(std::move(facility)) {}

  std::string_view service() const noexcept { return kCredentialService; }
  const std::string& entry() const noexcept { return entry_; }

  CoreResult<std::optional<StoredRefreshCredential>> load() override;
  CoreResult<void> save(std::string_view api_origin, std::string_view refresh_token) override;
  CoreResult<void> remove() override;

 private:
  std::string entry_;
  std::shared_ptr<platform::CredentialStore> facility_;
};

}  // namespace vuru::core::auth
