/*
 * Turns a DER certificate chain and a PKCS#8 key into an OpenSSL server context. The chain and key
 * are parsed before the context is made; then the protocol range, the leaf, the other certificates
 * and the key are set on it, in that order. A failing step returns an error, and the owning
 * pointers release what was built so far.
 */
#include "core/tunnel_http/exact_domain_tls.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vuru::core::tunnel_http {
namespace {

constexpr const char* kBuildFailed = "无法创建精确项目域名 TLS ServerConfig";

struct CertificateFree {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

CoreResult<std::shared_ptr<SSL_CTX>> exact_domain_tls_server_config(const ExactDomainCertificate& certificate) {
  if (certificate.certificate_chain.empty()) return CoreError::capture("精确项目域名 TLS 证书链不能为空");
  if (certificate.private_key.empty()) return CoreError::capture("精确项目域名 TLS 私钥不能为空");

  std::vector<std::unique_ptr<X509, CertificateFree>> chain;
  for (const std::string& der : certificate.certificate_chain) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* parsed = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (parsed == nullptr) return CoreError::capture(kBuildFailed);
    chain.emplace_back(parsed);
  }
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(certificate.private_key.data());
  PKCS8_PRIV_KEY_INFO* info =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_bytes, static_cast<long>(certificate.private_key.size()));
  if (info == nullptr) return CoreError::capture(kBuildFailed);
  std::unique_ptr<EVP_PKEY, KeyFree> key{EVP_PKCS82PKEY(info)};
  // EVP_PKCS82PKEY builds a separate key, so info is released here, ahead of the null check, and
  // neither outcome leaks it.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) return CoreError::capture(kBuildFailed);

  std::shared_ptr<SSL_CTX> context{SSL_CTX_new(TLS_server_method()), &SSL_CTX_free};
  if (!context) return CoreError::capture(kBuildFailed);
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return CoreError::capture("当前 TLS 提供程序不支持 TLS 1.2 或 TLS 1.3");
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  // The context takes its own reference to the leaf, so chain still frees its own on return.
  if (SSL_CTX_use_certificate(context.get(), chain.front().get()) != 1) return CoreError::capture(kBuildFailed);
  // Starts at 1 because the leaf is already set: for a leaf and one intermediate, the loop adds
  // just the intermediate.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // add1 takes its own reference.
    if (SSL_CTX_add1_chain_cert(context.get(), chain[i].get()) != 1) return CoreError::capture(kBuildFailed);
  }
  // Needs the leaf in place, since the key is checked against the certificate set above.
  if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 || SSL_CTX_check_private_key(context.get()) != 1) {
    return CoreError::capture(kBuildFailed);
  }
  return context;
}

}  // namespace vuru::core::tunnel_http
