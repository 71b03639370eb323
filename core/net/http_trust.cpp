#include "core/net/http_trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vuru::core::net::detail {

Result<std::shared_ptr<const ExtraRoots>, HttpError> ExtraRoots::parse(std::string_view pem) {
  std::shared_ptr<ExtraRoots> roots(new ExtraRoots());
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return HttpError{HttpErrorKind::other, "could not read the extra CA certificate"};
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    roots->certificates_.push_back(certificate);
  }
  // The loop ends on the first read that finds no further certificate; that is only a fault when
  // something other than trailing text was left over.
  const unsigned long last_error = ERR_peek_last_error();
  const bool is_clean_end = ERR_GET_LIB(last_error) == ERR_LIB_PEM && ERR_GET_REASON(last_error) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  BIO_free(bio);
  if (roots->certificates_.empty() || (last_error != 0 && !is_clean_end)) {
    return HttpError{HttpErrorKind::builder, "the extra CA certificate is not a valid PEM certificate"};
  }
  return std::shared_ptr<const ExtraRoots>(std::move(roots));
}

ExtraRoots::~ExtraRoots() {
  for (X509* certificate : certificates_) X509_free(certificate);
}

bool ExtraRoots::add_to(SSL_CTX* context) const {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (store == nullptr) return false;
  for (X509* certificate : certificates_) {
    // A certificate already in the store is not an error for OpenSSL 3.
    if (X509_STORE_add_cert(store, certificate) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

}  // namespace vuru::core::net::detail
