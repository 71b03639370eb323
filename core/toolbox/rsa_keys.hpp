#pragma once
// RSA keys for the RSA and webhook-signature tools (private to this folder): PEM readers that
// accept one label each, the four PEM writers, key generation and RSASSA-PKCS1-v1_5 with SHA-256,
// all on OpenSSL 3 EVP.

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/openssl_ptr.hpp"
#include "core/common/result.hpp"

namespace vuru::core::toolbox::detail {

using openssl::Pkey;

// Keys above this modulus size are not read.
inline constexpr int kMaxRsaKeyBits = 4096;

// An OpenSSL failure in its own words.
struct KeyFault {
  std::string description;
};

enum class PemForm { pkcs8_private, pkcs1_private, spki_public, pkcs1_public, certificate };

// The first PEM block labelled for `form` in `text` as an RSA key (a certificate gives its public
// key); null when there is none or it is no readable unencrypted RSA key of at most 4096 bits.
Pkey read_rsa_key(std::string_view text, PemForm form);
// PKCS#8 first, then PKCS#1.
Pkey read_rsa_private_key(std::string_view text);

// A fresh two-prime key with exponent 65537 that passed the key check; null on failure.
Pkey generate_rsa_key(int bits);

// The key in `form` (not certificate) as PEM with 64-character lines; the writer's fault text on
// failure.
Result<std::string, KeyFault> write_rsa_pem(EVP_PKEY* key, PemForm form);

// The big-endian bytes of the modulus and the public exponent.
std::pair<std::string, std::string> rsa_public_numbers(EVP_PKEY* key);

// RSASSA-PKCS1-v1_5 over the SHA-256 digest of `message`; the signer's fault text on failure.
Result<std::string, KeyFault> rsa_sign_sha256(EVP_PKEY* key, std::string_view message);
bool rsa_verify_sha256(EVP_PKEY* key, std::string_view message, std::string_view signature);

}  // namespace vuru::core::toolbox::detail
