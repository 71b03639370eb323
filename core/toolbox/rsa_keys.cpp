/*
 * Turns PEM text into RSA keys and back, generates keys, and signs and verifies messages with them
 * through OpenSSL. Reading goes from the form's label to the first matching block's DER body, then
 * to a parsed key, which is handed out only after a type and size check. Reading, generating and
 * verifying report failure as null or false without a reason, while writing and signing turn the
 * newest entry of OpenSSL's per-thread error queue into a KeyFault. Functions that take a raw key
 * pointer borrow it and never free it.
 */
#include "core/toolbox/rsa_keys.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace vuru::core::toolbox::detail {
namespace {

using openssl::Bignum;
using openssl::Bio;
using openssl::MdCtx;
using openssl::PkeyCtx;

// The reason of the newest queued OpenSSL error, and an empty queue afterwards.
KeyFault take_error_text() {
  const unsigned long code = ERR_peek_last_error();
  // An empty queue and a code without registered text both end as "unknown error".
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return KeyFault{reason != nullptr ? reason : "unknown error"};
}

// Refuses every pass phrase request, so that an encrypted block fails instead of prompting.
int no_pass_phrase(char*, int, int, void*) { return -1; }

std::string_view label_of(PemForm form) {
  switch (form) {
    case PemForm::pkcs8_private: return "PRIVATE KEY";
    case PemForm::pkcs1_private: return "RSA PRIVATE KEY";
    case PemForm::spki_public: return "PUBLIC KEY";
    case PemForm::pkcs1_public: return "RSA PUBLIC KEY";
    case PemForm::certificate: return "CERTIFICATE";
  }
  return "";
}

// The DER body of the first block whose label is exactly `label`.
std::optional<std::string> pem_body(std::string_view text, std::string_view label) {
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  unsigned char* der = nullptr;
  long size = 0;
  // The label is copied because OpenSSL needs a null-terminated string, which a string_view does
  // not promise.
  const std::string name(label);
  if (PEM_bytes_read_bio(&der, &size, nullptr, name.c_str(), bio.get(), no_pass_phrase, nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string body(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  // OpenSSL allocated the buffer, so it is released here once the bytes are copied.
  OPENSSL_free(der);
  return body;
}

// Returns an owned key or null. The PKCS#8, SPKI and certificate forms name their own algorithm,
// so the result may be a key other than RSA; read_rsa_key refuses those.
Pkey parse_der(std::string_view der, PemForm form) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto size = static_cast<long>(der.size());
  switch (form) {
    case PemForm::pkcs8_private: {
      PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size);
      if (info == nullptr) return nullptr;
      Pkey key(EVP_PKCS82PKEY(info));
      // The key does not depend on the PKCS#8 structure, which is freed whether or not the
      // conversion worked.
      PKCS8_PRIV_KEY_INFO_free(info);
      return key;
    }
    case PemForm::pkcs1_private: return Pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, size));
    case PemForm::spki_public: return Pkey(d2i_PUBKEY(nullptr, &p, size));
    case PemForm::pkcs1_public: return Pkey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, size));
    case PemForm::certificate: {
      X509* cert = d2i_X509(nullptr, &p, size);
      if (cert == nullptr) return nullptr;
      // X509_get_pubkey returns a reference of its own, so the key outlives the certificate.
      Pkey key(X509_get_pubkey(cert));
      X509_free(cert);
      return key;
    }
  }
  return nullptr;
}

// The number as big-endian bytes without leading zeros, or empty when the key lacks it: an
// exponent of 65537 gives the three bytes 01 00 01.
std::string bn_bytes(EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return {};
  Bignum bn(raw);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
  BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

Pkey read_rsa_key(std::string_view text, PemForm form) {
  const auto der = pem_body(text, label_of(form));
  if (!der) return nullptr;
  Pkey key = parse_der(*der, form);
  ERR_clear_error();
  // A key of exactly kMaxRsaKeyBits bits still passes.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) > kMaxRsaKeyBits)
    return nullptr;
  return key;
}

// PKCS#8 wins even if a PKCS#1 block stands earlier in the text; PKCS#1 is tried when the PKCS#8
// read yields no acceptable key.
Pkey read_rsa_private_key(std::string_view text) {
  if (Pkey key = read_rsa_key(text, PemForm::pkcs8_private)) return key;
  return read_rsa_key(text, PemForm::pkcs1_private);
}

Pkey generate_rsa_key(int bits) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  Pkey key(raw);
  // The fresh key must pass OpenSSL's consistency check before it is handed out.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

Result<std::string, KeyFault> write_rsa_pem(EVP_PKEY* key, PemForm form) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) return take_error_text();
  int ok = 0;
  switch (form) {
    case PemForm::pkcs8_private:
      // The null cipher writes the key unencrypted.
      ok = PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
      break;
    case PemForm::pkcs1_private:
      ok = PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
      break;
    case PemForm::spki_public: ok = PEM_write_bio_PUBKEY(bio.get(), key); break;
    case PemForm::pkcs1_public: {
      // For an RSA public key, "type-specific" selects the PKCS#1 structure instead of SPKI.
      OSSL_ENCODER_CTX* encoder = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
      ok = encoder != nullptr && OSSL_ENCODER_to_bio(encoder, bio.get()) == 1;
      OSSL_ENCODER_CTX_free(encoder);
      break;
    }
    // A bare key cannot yield a certificate, so ok stays 0 and the caller gets a fault.
    case PemForm::certificate: break;
  }
  if (ok != 1) return take_error_text();
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data still belongs to the bio, so it is copied before the bio is destroyed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::pair<std::string, std::string> rsa_public_numbers(EVP_PKEY* key) {
  return {bn_bytes(key, OSSL_PKEY_PARAM_RSA_N), bn_bytes(key, OSSL_PKEY_PARAM_RSA_E)};
}

// Signs with RSA's default PKCS#1 v1.5 padding, as no other is set. The first EVP_DigestSign call,
// given no buffer, only reports the largest signature size (256 bytes for a 2048-bit key); the
// second one signs.
Result<std::string, KeyFault> rsa_sign_sha256(EVP_PKEY* key, std::string_view message) {
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return take_error_text();
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return take_error_text();
  // The second call sets size to the bytes actually written.
  signature.resize(size);
  return signature;
}

bool rsa_verify_sha256(EVP_PKEY* key, std::string_view message, std::string_view signature) {
  MdCtx ctx(EVP_MD_CTX_new());
  // Only a result of 1 counts as verified; a mismatch (0) and an error (negative) both give false.
  const bool verified = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                         signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                         message.size()) == 1;
  ERR_clear_error();
  return verified;
}

}  // namespace vuru::core::toolbox::detail
