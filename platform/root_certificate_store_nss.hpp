#pragma once
// The NSS shared database as the user's root store: sql:$HOME/.pki/nssdb, created (folder 0700,
// an empty password) when absent; certificates added with the trust "C,," (a CA trusted to issue
// server certificates).

#include <memory>
#include <optional>
#include <string>

#include "platform/root_certificate_store.hpp"

namespace vuru::platform {

class NssRootCertificateStore final : public RootCertificateStore {
 public:
  // The database folder (without the "sql:" prefix).
  explicit NssRootCertificateStore(std::string database_folder);
  // $HOME/.pki/nssdb; nothing when HOME is not set.
  static std::optional<std::string> default_database_folder();

  Result<bool, RootStoreError> contains(const CertificateThumbprint& thumbprint) override;
  Result<void, RootStoreError> add(std::string_view der, const CertificateThumbprint& thumbprint) override;
  Result<bool, RootStoreError> remove(const CertificateThumbprint& thumbprint) override;
  std::string_view kind_name() const override { return "nss"; }

 private:
  std::string folder_;
};

}  // namespace vuru::platform
