#pragma once
// The local certificate authority of one user: a P-256 CA whose certificate and key live in one
// credential-store record only (no file, no plaintext fallback, the key never logged), whose
// certificate the user installs into the root store, and which issues a seven-day leaf for every
// exact project domain each time the route plan is built. Leaves live in memory only.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/common/timestamp.hpp"
#include "core/json/field.hpp"
#include "core/local_routing/platform_error.hpp"
#include "platform/credential_store.hpp"
#include "platform/root_certificate_store.hpp"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace vuru::core::local_routing {

inline constexpr std::string_view kCredentialService = "com.vexlin.vuru";
inline constexpr std::string_view kCertificateAuthorityEntry = "local-routing-certificate-authority-v1";
inline constexpr std::int64_t kCaValiditySeconds = 315'360'000;    // 3,650 days
inline constexpr std::int64_t kCaBackdateSeconds = 86'400;
inline constexpr std::int64_t kLeafValiditySeconds = 604'800;      // 7 days
inline constexpr std::int64_t kLeafBackdateSeconds = 300;

// The stored record: compact JSON, members in this order.
struct StoredLocalCertificateAuthority {
  std::uint32_t version = 1;
  std::string certificate_der_base64;
  std::string private_key_pem;  // PKCS#8 PEM
  std::string expires_at;       // RFC 3339, UTC

  static constexpr std::string_view json_name = "StoredLocalCertificateAuthority";
  static constexpr auto json_fields = json::fields(
      json::field("version", &StoredLocalCertificateAuthority::version),
      json::field("certificate_der_base64", &StoredLocalCertificateAuthority::certificate_der_base64),
      json::field("private_key_pem", &StoredLocalCertificateAuthority::private_key_pem),
      json::field("expires_at", &StoredLocalCertificateAuthority::expires_at));
};

struct IssuedLeafCertificate {
  std::string hostname;
  std::vector<std::string> certificate_chain;  // DER: the leaf, then the CA
  std::string private_key_der;                 // PKCS#8 DER
  Timestamp not_after;
};

struct LocalCertificateInspection {
  std::string thumbprint;  // 20 upper-case hex pairs joined by ":"
  std::string expires_at;
  bool installed = false;
  bool trusted = false;
};

class LocalCertificateAuthority {
 public:
  // Loads and checks the stored authority, or creates and stores a new one when there is none. A
  // damaged or expired record fails and stays as it is.
  static Result<std::shared_ptr<const LocalCertificateAuthority>, PlatformError> load_or_create(
      platform::CredentialStore& store);

  Result<LocalCertificateInspection, PlatformError> inspect_root_store(platform::RootCertificateStore& roots) const;
  // Adds the certificate when it is not in the store yet, then inspects.
  Result<LocalCertificateInspection, PlatformError> install_root(platform::RootCertificateStore& roots) const;
  Result<IssuedLeafCertificate, PlatformError> issue_leaf(std::string_view domain) const;

  const std::string& certificate_der() const noexcept { return certificate_der_; }
  const platform::CertificateThumbprint& thumbprint() const noexcept { return thumbprint_; }
  Timestamp expires_at() const noexcept { return expires_at_; }
  // The certificate as PEM, for exporting it to a browser or a tool.
  std::string certificate_pem() const;

  ~LocalCertificateAuthority();
  LocalCertificateAuthority(const LocalCertificateAuthority&) = delete;
  LocalCertificateAuthority& operator=(const LocalCertificateAuthority&) = delete;

 private:
  LocalCertificateAuthority() = default;
  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  std::string certificate_der_;
  platform::CertificateThumbprint thumbprint_{};
  Timestamp expires_at_;
};

// Removes the stored authority's certificate from the root store, then the record; success when
// there is no record. A failed removal from the store keeps the record.
Result<void, PlatformError> remove_local_certificate_authority(platform::CredentialStore& store,
                                                               platform::RootCertificateStore& roots);

platform::CertificateThumbprint sha1_thumbprint(std::string_view bytes);
// One two-digit upper-case hex text per byte.
std::vector<std::string> hex_byte_strings(std::span<const std::uint8_t> bytes);

}  // namespace vuru::core::local_routing
