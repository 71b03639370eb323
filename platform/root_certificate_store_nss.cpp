#include "platform/root_certificate_store_nss.hpp"

#include <nss.h>
#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace vuru::platform {
namespace {

constexpr const char* kNickname = "Vexlin Vuru Local Development CA";
constexpr const char* kServerCaTrust = "C,,";

// NSS contexts are process-wide state; one operation at a time.
std::mutex& nss_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string nss_error_text() {
  const PRErrorCode code = PR_GetError();
  const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
  const char* name = PR_ErrorToName(code);
  std::string out = text != nullptr && *text != '\0' ? text : "NSS error";
  if (name != nullptr) out += std::string(" (") + name + ")";
  return out;
}

RootStoreError failure(RootStoreError::Stage stage, std::string message) { return RootStoreError{stage, std::move(message)}; }

// Creates every missing folder of the path with mode 0700.
bool make_private_folders(const std::string& path, std::string& error) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// One open database for the length of an operation.
class OpenDatabase {
 public:
  static Result<std::unique_ptr<OpenDatabase>, RootStoreError> open(const std::string& folder) {
    std::string error;
    if (!make_private_folders(folder, error)) return failure(RootStoreError::Stage::open, error);
    const std::string config = "sql:" + folder;
    NSSInitContext* context = NSS_InitContext(config.c_str(), "", "", "", nullptr,
                                              NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    if (context == nullptr) return failure(RootStoreError::Stage::open, nss_error_text());
    auto db = std::unique_ptr<OpenDatabase>(new OpenDatabase(context));
    db->slot_ = PK11_GetInternalKeySlot();
    if (db->slot_ == nullptr) return failure(RootStoreError::Stage::open, nss_error_text());
    // A new database gets the empty password, as certutil -N --empty-password gives it.
    if (PK11_NeedUserInit(db->slot_) && PK11_InitPin(db->slot_, nullptr, "") != SECSuccess) {
      return failure(RootStoreError::Stage::open, nss_error_text());
    }
    return db;
  }

  ~OpenDatabase() {
    if (slot_ != nullptr) PK11_FreeSlot(slot_);
    NSS_ShutdownContext(context_);
  }

  PK11SlotInfo* slot() const { return slot_; }

  // The certificate of the slot with this thumbprint (a new reference), or null.
  CERTCertificate* find(const CertificateThumbprint& thumbprint) const {
    CERTCertList* list = PK11_ListCertsInSlot(slot_);
    if (list == nullptr) return nullptr;
    CERTCertificate* found = nullptr;
    for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list); node = CERT_LIST_NEXT(node)) {
      CertificateThumbprint digest{};
      const SECItem& der = node->cert->derCert;
      if (PK11_HashBuf(SEC_OID_SHA1, digest.data(), der.data, static_cast<PRInt32>(der.len)) != SECSuccess) continue;
      if (digest == thumbprint) {
        found = CERT_DupCertificate(node->cert);
        break;
      }
    }
    CERT_DestroyCertList(list);
    return found;
  }

 private:
  explicit OpenDatabase(NSSInitContext* context) : context_{context} {}
  NSSInitContext* context_;
  PK11SlotInfo* slot_ = nullptr;
};

}  // namespace

NssRootCertificateStore::NssRootCertificateStore(std::string database_folder) : folder_{std::move(database_folder)} {}

std::optional<std::string> NssRootCertificateStore::default_database_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home) + "/.pki/nssdb";
}

Result<bool, RootStoreError> NssRootCertificateStore::contains(const CertificateThumbprint& thumbprint) {
  std::lock_guard lock{nss_mutex()};
  auto db = OpenDatabase::open(folder_);
  if (!db) return std::move(db).error();
  CERTCertificate* cert = (*db)->find(thumbprint);
  const bool found = cert != nullptr;
  if (cert != nullptr) CERT_DestroyCertificate(cert);
  return found;
}

Result<void, RootStoreError> NssRootCertificateStore::add(std::string_view der, const CertificateThumbprint& thumbprint) {
  (void)thumbprint;
  std::lock_guard lock{nss_mutex()};
  auto db = OpenDatabase::open(folder_);
  if (!db) return std::move(db).error();
  SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())),
               static_cast<unsigned int>(der.size())};
  if (PK11_ImportDERCert((*db)->slot(), &item, CK_INVALID_HANDLE, const_cast<char*>(kNickname), PR_FALSE) !=
      SECSuccess) {
    return failure(RootStoreError::Stage::add, nss_error_text());
  }
  CERTCertificate* cert = CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &item);
  if (cert == nullptr) return failure(RootStoreError::Stage::add, nss_error_text());
  CERTCertTrust trust{};
  SECStatus status = CERT_DecodeTrustString(&trust, kServerCaTrust);
  if (status == SECSuccess) status = CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, &trust);
  std::string error = status == SECSuccess ? std::string() : nss_error_text();
  CERT_DestroyCertificate(cert);
  if (status != SECSuccess) return failure(RootStoreError::Stage::add, error);
  return {};
}

Result<bool, RootStoreError> NssRootCertificateStore::remove(const CertificateThumbprint& thumbprint) {
  std::lock_guard lock{nss_mutex()};
  auto db = OpenDatabase::open(folder_);
  if (!db) return std::move(db).error();
  CERTCertificate* cert = (*db)->find(thumbprint);
  if (cert == nullptr) return false;
  const SECStatus status = SEC_DeletePermCertificate(cert);
  std::string error = status == SECSuccess ? std::string() : nss_error_text();
  CERT_DestroyCertificate(cert);
  if (status != SECSuccess) return failure(RootStoreError::Stage::remove, error);
  return true;
}

}  // namespace vuru::platform
