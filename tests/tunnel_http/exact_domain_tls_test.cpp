/*
 * Builds a server TLS context from certificates issued by a test CA and checks its protocol range
 * and verify mode, then gives the builder inputs it has to refuse. The CA hands out PEM while the
 * builder is fed DER, so two helpers convert first: certificates to X.509 DER, the key to PKCS#8
 * DER. One issued leaf and its key serve the whole test, and each refusal spoils one part of that
 * pair.
 */
#include "core/tunnel_http/exact_domain_tls.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "tests/fake_service/test_ca.hpp"

namespace vuru::core::tunnel_http {
namespace {

// With `out` null, i2d_X509 allocates the buffer itself and returns the length, so the bytes are
// copied into the string before OPENSSL_free releases them.
std::string certificate_der(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* out = nullptr;
  const int n = i2d_X509(x, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  X509_free(x);
  return der;
}

std::string key_der(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The PKCS#8 wrapper carries the key's algorithm beside the key, unlike the bare encodings that
  // differ per algorithm.
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* out = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  return der;
}

TEST(ExactDomainTlsTest, BuildsFromAChainAndKeyAndRefusesWhatCannotBeUsed) {
  const auto ca = test::TestCa::generate();
  const auto leaf = ca.issue("app.vuru.test", {"app.vuru.test"});
  const std::string cert = certificate_der(leaf.certificate_pem);
  const std::string key = key_der(leaf.private_key_pem);

  auto built = exact_domain_tls_server_config({{cert, certificate_der(ca.certificate_pem())}, key});
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(built->get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(built->get()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(built->get()), SSL_VERIFY_NONE);

  struct Case {
    const char* name;
    ExactDomainCertificate input;
    const char* message;
  };
  // A malformed key and a sound key of another leaf end in the same general message, while an
  // empty chain and an empty key have their own.
  const std::vector<Case> cases = {
      {"empty chain", {{}, key}, "精确项目域名 TLS 证书链不能为空"},
      {"empty key", {{cert}, ""}, "精确项目域名 TLS 私钥不能为空"},
      {"key not PKCS#8", {{cert}, "not a key"}, "无法创建精确项目域名 TLS ServerConfig"},
      {"key of another leaf", {{cert}, key_der(ca.localhost().private_key_pem)}, "无法创建精确项目域名 TLS ServerConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = exact_domain_tls_server_config(c.input);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().get_if<errors::Capture>(), nullptr);
    EXPECT_EQ(refused.error().get_if<errors::Capture>()->message, c.message);
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_http
