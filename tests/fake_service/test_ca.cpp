/*
 * Makes X.509 certificates and keys in memory with OpenSSL and hands them out as PEM text.
 * Generating a CA and issuing a leaf follow the same path: fresh key, unsigned certificate,
 * extensions, signature last, then PEM. The CA is kept only as PEM and parsed again for each leaf,
 * so no OpenSSL object outlives a call, and its PEM must be stored before the first leaf is
 * issued. A failure that is checked ends the process.
 */
#include "tests/fake_service/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vuru::test {
namespace {

constexpr long kNotBeforeSeconds = -3600;
// Counted from now, not from the start of validity, so a certificate spans 30 days and one hour. A
// leaf issued later than its CA expires later too.
constexpr long kValiditySeconds = 30L * 24 * 3600;

[[noreturn]] void fail_ca(const char* what) {
  std::fprintf(stderr, "TestCa: %s failed\n", what);
  std::abort();
}

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) fail_ca("key generation");
  return key;
}

// OpenSSL parses the value text against the context: "hash" digests the certificate's own public
// key, and "keyid" copies the issuer's subject key identifier. Both must already be in place.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) fail_ca("certificate extension");
  // The certificate takes a copy, appended at -1, so the original is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null issuer makes the certificate name itself as issuer. The result is unsigned, because the
// signature must also cover the extensions the caller adds.
Cert new_certificate(EVP_PKEY* key, std::string_view common_name, X509* issuer) {
  Cert certificate(X509_new());
  if (!certificate) fail_ca("certificate allocation");
  // The version field counts from zero: 2 means v3, which extensions require.
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail_ca("serial number");
  serial[0] &= 0x7f;  // a positive serial
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), kNotBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.data()),
                             static_cast<int>(common_name.size()), -1, 0);
  X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(certificate.get(), key);
  return certificate;
}

std::string to_pem(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

Cert read_certificate(const std::string& pem) {
  // The BIO reads the string in place, so the string must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!certificate) fail_ca("reading the CA certificate");
  return certificate;
}

Key read_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!key) fail_ca("reading the CA key");
  return key;
}

bool is_ip_address(const std::string& name) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, name.c_str(), bytes) == 1 || inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

}  // namespace

TestCa TestCa::generate(std::string_view common_name) {
  TestCa ca;
  Key key = new_key();
  Cert certificate = new_certificate(key.get(), common_name, nullptr);
  add_extension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Every leaf's authority key identifier is copied from this one.
  add_extension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) fail_ca("signing the CA certificate");
  // Must come before the next line, since issuing reads the CA back from here.
  ca.ca_ = CertifiedKey{to_pem(certificate.get()), to_pem(key.get())};
  ca.localhost_ = ca.issue("localhost", {"localhost", "127.0.0.1", "::1"});
  return ca;
}

CertifiedKey TestCa::issue(std::string_view common_name, const std::vector<std::string>& names) const {
  Cert issuer = read_certificate(ca_.certificate_pem);
  Key issuer_key = read_key(ca_.private_key_pem);
  Key key = new_key();
  Cert certificate = new_certificate(key.get(), common_name, issuer.get());
  std::string alternative_names;
  for (const std::string& name : names) {
    if (!alternative_names.empty()) alternative_names += ",";
    alternative_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), issuer.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  add_extension(certificate.get(), issuer.get(), NID_subject_key_identifier, "hash");
  add_extension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid:always");
  if (!alternative_names.empty()) {
    add_extension(certificate.get(), issuer.get(), NID_subject_alt_name, alternative_names.c_str());
  }
  // The issuer's key signs, while the key returned is the leaf's own.
  if (X509_sign(certificate.get(), issuer_key.get(), EVP_sha256()) == 0) fail_ca("signing a leaf certificate");
  return CertifiedKey{to_pem(certificate.get()), to_pem(key.get())};
}

}  // namespace vuru::test
