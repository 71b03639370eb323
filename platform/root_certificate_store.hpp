#pragma once
// The current user's trusted root certificates, where local routing installs its local CA.
//
// Windows keeps them in the current user's ROOT system store. Here the stand-in is the user's NSS
// shared database, sql:$HOME/.pki/nssdb, which Chromium and the other NSS programs of the desktop
// read (root_certificate_store_nss.hpp); tests use InMemoryRootCertificateStore. Two differences
// from the Windows store: adding shows no confirmation dialog, and NSS databases private to one
// browser profile (Firefox's own profiles) are not covered.
//
// Certificates are found by the SHA-1 of their DER encoding, as the Windows store finds them.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vuru::platform {

using CertificateThumbprint = std::array<std::uint8_t, 20>;  // SHA-1 of the DER

struct RootStoreError {
  enum class Stage { open, add, remove };
  Stage stage = Stage::open;
  std::string message;  // the store's own words

  const std::string& text() const { return message; }
};

// Calls block briefly (a local database); any thread.
class RootCertificateStore {
 public:
  virtual ~RootCertificateStore() = default;

  // Whether a certificate with this thumbprint is in the store.
  virtual Result<bool, RootStoreError> contains(const CertificateThumbprint& thumbprint) = 0;
  // Adds the certificate (DER, whose SHA-1 is `thumbprint`) trusted to issue server certificates,
  // replacing an entry of the same certificate.
  virtual Result<void, RootStoreError> add(std::string_view der, const CertificateThumbprint& thumbprint) = 0;
  // Removes the certificate with this thumbprint; false when there was none.
  virtual Result<bool, RootStoreError> remove(const CertificateThumbprint& thumbprint) = 0;

  // For display: "nss", "in_memory".
  virtual std::string_view kind_name() const = 0;
};

class InMemoryRootCertificateStore final : public RootCertificateStore {
 public:
  Result<bool, RootStoreError> contains(const CertificateThumbprint& thumbprint) override;
  Result<void, RootStoreError> add(std::string_view der, const CertificateThumbprint& thumbprint) override;
  Result<bool, RootStoreError> remove(const CertificateThumbprint& thumbprint) override;
  std::string_view kind_name() const override { return "in_memory"; }

  // The next call of the stage fails once with `message`.
  void fail_next_for_test(RootStoreError::Stage stage, std::string message);
  std::size_t size_for_test() const;
  std::size_t add_count_for_test() const;

 private:
  std::optional<RootStoreError> take_failure(RootStoreError::Stage stage);

  mutable std::mutex mutex_;
  std::map<CertificateThumbprint, std::string> certificates_;
  std::optional<RootStoreError> next_failure_;
  std::size_t adds_ = 0;
};

}  // namespace vuru::platform
