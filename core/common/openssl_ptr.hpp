#pragma once
// Owning pointers for the OpenSSL objects the core holds, each freed by its type's own _free
// function when the pointer goes.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vuru::core::openssl {

template <auto free_object>
struct Free {
  template <class T>
  void operator()(T* object) const noexcept {
    free_object(object);
  }
};

using Pkey = std::unique_ptr<EVP_PKEY, Free<&EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<&EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<&EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Free<&EVP_CIPHER_CTX_free>>;
using Bio = std::unique_ptr<BIO, Free<&BIO_free>>;
using Bignum = std::unique_ptr<BIGNUM, Free<&BN_free>>;
using Certificate = std::unique_ptr<X509, Free<&X509_free>>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, Free<&GENERAL_NAMES_free>>;

}  // namespace vuru::core::openssl
