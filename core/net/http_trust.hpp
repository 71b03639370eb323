#pragma once
// Trusted root certificates for the HTTP client, added to the certificate store of every TLS
// context curl creates: on top of the system store, or instead of it (trusted_roots_pem).

#include <memory>
#include <string_view>
#include <vector>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"

typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;

namespace vuru::core::net::detail {

class ExtraRoots {
 public:
  // Reads every certificate of a PEM text; kind builder when there is none or one is malformed.
  static Result<std::shared_ptr<const ExtraRoots>, HttpError> parse(std::string_view pem);

  ~ExtraRoots();
  ExtraRoots(const ExtraRoots&) = delete;
  ExtraRoots& operator=(const ExtraRoots&) = delete;

  // Adds the certificates to the context's store; false when OpenSSL refuses one.
  bool add_to(SSL_CTX* context) const;

 private:
  ExtraRoots() = default;
  std::vector<X509*> certificates_;
};

}  // namespace vuru::core::net::detail
