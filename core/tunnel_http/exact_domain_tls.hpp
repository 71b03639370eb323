#pragma once
// The TLS server configuration that local routing presents for one exact project domain: the
// given chain and key for every connection, TLS 1.2 and 1.3 only, no client certificates, no ALPN.

#include <memory>
#include <string>
#include <vector>

#include "core/error/core_error.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace vuru::core::tunnel_http {

struct ExactDomainCertificate {
  std::vector<std::string> certificate_chain;  // DER, leaf first
  std::string private_key;                     // PKCS#8 DER
};

// A shared, immutable server context (OpenSSL SSL_CTX; wrap it in an Asio ssl::context or use it
// with SSL_new). Fails with CoreError::Capture and the reason. Pure; callable from any thread.
CoreResult<std::shared_ptr<SSL_CTX>> exact_domain_tls_server_config(const ExactDomainCertificate& certificate);

}  // namespace vuru::core::tunnel_http
