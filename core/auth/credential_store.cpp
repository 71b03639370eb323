/*
 * Keeps the refresh credential as one JSON text in the platform facility, under a fixed service
 * name and an entry name computed from the REST URL. Loading, saving and removing each make a
 * single facility call on that entry and turn its failure into a SecureStorage error. A loaded
 * record's api_origin is returned as stored, so matching it is up to the caller.
 */
#include "core/auth/credential_store.hpp"

namespace vuru::core::auth {
namespace {

CoreError facility_error(const platform::StoreError& error) { return CoreError::secure_storage(error.text()); }

}  // namespace

// Only scheme, host and port count: https with host ::1 and no port gives
// "auth-session-v1-https-[::1]-443", and URLs differing only in path share an entry.
std::string session_entry_name(const net::Url& rest_base) {
  std::string host = "unknown";
  if (rest_base.has_host()) {
    host = rest_base.host();
    // The URL keeps an IPv6 host without its brackets; the serialised form has them.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
  }
  const std::uint16_t port = rest_base.port_or_default().value_or(0);
  return std::string(kSessionEntryPrefix) + rest_base.scheme() + "-" + host + "-" + std::to_string(port);
}

std::shared_ptr<PlatformCredentialStore> PlatformCredentialStore::for_api_origin(
    const net::Url& rest_base, std::shared_ptr<platform::CredentialStore> facility) {
  return std::make_shared<PlatformCredentialStore>(session_entry_name(rest_base), std::move(facility));
}

CoreResult<std::optional<StoredRefreshCredential>> PlatformCredentialStore::load() {
  auto secret = facility_->read(kCredentialService, entry_);
  if (!secret) return facility_error(secret.error());
  // A successful read without a value means no entry exists, which is not an error.
  if (!secret->has_value()) return std::optional<StoredRefreshCredential>{};
  auto record = json::from_text<StoredRefreshCredential>(**secret);
  if (!record) return CoreError::secure_storage(std::string(kDamagedCredential));
  // Tested after parsing, so a record of another version that lacks a required member is reported
  // as damaged instead.
  if (record->version != kCredentialVersion) {
    return CoreError::secure_storage(std::string(kUnsupportedCredentialVersion) + std::to_string(record->version));
  }
  return std::optional<StoredRefreshCredential>{std::move(record).value()};
}

CoreResult<void> PlatformCredentialStore::save(std::string_view api_origin, std::string_view refresh_token) {
  const StoredRefreshCredential record{kCredentialVersion, std::string(api_origin), std::string(refresh_token)};
  auto text = json::to_text(record);
  // Returns before the write, so an encoding failure leaves the stored entry untouched.
  if (!text) return CoreError(std::move(text).error());
  auto written = facility_->write(kCredentialService, entry_, *text);
  if (!written) return facility_error(written.error());
  return {};
}

CoreResult<void> PlatformCredentialStore::remove() {
  auto removed = facility_->remove(kCredentialService, entry_);
  if (!removed) return facility_error(removed.error());
  return {};
}

}  // namespace vuru::core::auth
