/*
 * Creates, stores and reloads a local certificate authority, and signs server certificates for
 * project domains with it. load_or_create makes a new authority only when the credential store has
 * no entry; a damaged, mismatched or expired one is an error and is not replaced. The resulting
 * object holds the key and certificate for issue_leaf, and the thumbprint by which the root store
 * is searched. Helpers report failure as null, false or empty and leave the reason in OpenSSL's
 * error queue, which openssl_text drains into the message.
 */
#include "core/local_routing/certificate_authority.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <span>

#include "base/hex_digits.hpp"
#include "core/common/base64.hpp"
#include "core/common/openssl_ptr.hpp"
#include "core/json/json.hpp"
#include "core/local_routing/project_domain.hpp"

namespace vuru::core::local_routing {
namespace {

// These names go into newly built certificates only; a stored authority keeps the subject it was
// created with, and its leaves copy their issuer from that.
constexpr std::string_view kCaCommonName = "Vexlin Vuru Local Development CA";
constexpr std::string_view kCaOrganization = "Vexlin Vuru";
constexpr std::string_view kLeafOrganization = "Vexlin Vuru Local Development";

using KeyPtr = openssl::Pkey;
using CertPtr = openssl::Certificate;
using BioPtr = openssl::Bio;

// The queued OpenSSL errors as one line (and the queue emptied).
std::string openssl_text() {
  std::string out;
  // ERR_get_error takes the oldest entry off the queue and returns 0 when none is left. Draining
  // it fully keeps old entries out of the next message.
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!out.empty()) out += "; ";
    out += line;
  }
  // A step can fail without queueing an error, so the message still gets some text.
  return out.empty() ? std::string("unknown OpenSSL error") : out;
}

PlatformError certificate_error(std::string text) { return PlatformError::local_certificate(std::move(text)); }

// Null on failure, which the callers test before use.
KeyPtr generate_p256() { return KeyPtr{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")}; }

// The length is passed explicitly, so value need not end in a null byte. The -1 appends the entry,
// and the 0 makes it a name component of its own.
bool add_name_entry(X509_NAME* name, int nid, std::string_view value) {
  return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

// A random positive serial of 16 octets: two certificates of one issuer never share one.
bool set_random_serial(X509* certificate) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // Clearing the top bit keeps the DER integer positive, and setting the next one keeps the first
  // octet from being zero, so the length stays at 16. For example 0x9A becomes 0x5A and 0x00
  // becomes 0x40.
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x40);
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (number == nullptr) return false;
  // Writes into the serial the certificate already owns; the BIGNUM is only a carrier and is freed
  // on success and failure alike.
  const bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
  BN_free(number);
  return ok;
}

// A version-3 certificate with a random serial, its subject named by `common_name` and
// `organization`; none when OpenSSL fails (its error queue says why).
CertPtr new_named_certificate(std::string_view common_name, std::string_view organization) {
  CertPtr certificate{X509_new()};
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 || !set_random_serial(certificate.get()))
    return nullptr;
  // Points into the certificate, so the entries are added in place and the name must not be freed.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (!add_name_entry(name, NID_commonName, common_name) || !add_name_entry(name, NID_organizationName, organization))
    return nullptr;
  return certificate;
}

// Builds the extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE". The
// context supplies the certificates that some values are computed from: "hash" needs the subject's
// public key, so that has to be set first.
bool add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the local extension is freed whether or not it was added.
  const bool ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// Both bounds are Unix seconds.
bool set_validity(X509* certificate, std::int64_t not_before, std::int64_t not_after) {
  return ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(not_before)) != nullptr &&
         ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(not_after)) != nullptr;
}

// Encodes in two passes: a null target only measures, then the second call fills the buffer. Empty
// on failure, which the callers check.
std::string der_of(X509* certificate) {
  const int size = i2d_X509(certificate, nullptr);
  if (size <= 0) return {};
  std::string der(static_cast<std::size_t>(size), '\0');
  // i2d_X509 advances the pointer it is given, so it gets a separate variable.
  unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(certificate, &out);
  return der;
}

// The key as unencrypted PKCS#8 DER. The key itself is only borrowed; the intermediate info is
// released before either of the later returns.
std::optional<std::string> pkcs8_der(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return std::nullopt;
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
  std::string der(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
  if (size > 0) i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (size <= 0) return std::nullopt;
  return der;
}

std::optional<std::string> pkcs8_pem(EVP_PKEY* key) {
  BioPtr bio{BIO_new(BIO_s_mem())};
  // A null cipher and no passphrase give unencrypted PEM.
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating null, so it is copied by length before the
  // BIO goes away.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Upper-case pairs joined by colons: the bytes 0x0A 0xFF give "0A:FF".
std::string thumbprint_text(const platform::CertificateThumbprint& thumbprint) {
  std::string out;
  for (const auto& pair : hex_byte_strings(thumbprint)) {
    if (!out.empty()) out += ':';
    out += pair;
  }
  return out;
}

Result<std::optional<StoredLocalCertificateAuthority>, PlatformError> load_stored_record(platform::CredentialStore& store) {
  auto secret = store.read(kCredentialService, kCertificateAuthorityEntry);
  if (!secret) return PlatformError::secure_storage(secret.error().message);
  // A missing entry is a success with nothing inside, apart from a failed read: load_or_create
  // then creates an authority, and removal has nothing to do.
  if (!*secret) return std::optional<StoredLocalCertificateAuthority>{};
  auto record = json::from_text<StoredLocalCertificateAuthority>(**secret);
  // An unreadable record is an error rather than a missing one; otherwise load_or_create would
  // overwrite it with a new authority.
  if (!record) return certificate_error("Secret Service 中的本机 CA 已损坏");
  return std::optional<StoredLocalCertificateAuthority>{std::move(*record)};
}

}  // namespace

// Serves as the lookup key in the root store; certificates themselves are signed with SHA-256.
platform::CertificateThumbprint sha1_thumbprint(std::string_view bytes) {
  platform::CertificateThumbprint digest{};
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::vector<std::string> hex_byte_strings(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    std::string digits;
    append_hex_byte(digits, b, kUpperHexDigits);
    out.push_back(std::move(digits));
  }
  return out;
}

// Frees the handles that load_or_create handed over with release(); both functions accept null.
LocalCertificateAuthority::~LocalCertificateAuthority() {
  EVP_PKEY_free(key_);
  X509_free(certificate_);
}

Result<std::shared_ptr<const LocalCertificateAuthority>, PlatformError> LocalCertificateAuthority::load_or_create(
    platform::CredentialStore& store) {
  VURU_TRY(stored, load_stored_record(store));
  std::shared_ptr<LocalCertificateAuthority> authority{new LocalCertificateAuthority()};

  // The new authority is filled in only after the record has been written, so one that could not
  // be saved is never returned.
  if (!stored) {
    KeyPtr key = generate_p256();
    if (!key) return certificate_error("生成本机 CA 私钥失败：" + openssl_text());
    CertPtr certificate = new_named_certificate(kCaCommonName, kCaOrganization);
    if (!certificate) return certificate_error("创建本机 CA 参数失败：" + openssl_text());
    // One reading of the clock serves both the certificate and the stored expiry, so they agree.
    // The start lies in the past, which tolerates a verifier whose clock is somewhat behind. In
    // the chain below the public key is set before the subject key identifier, which is a hash of
    // it.
    const std::int64_t now = Timestamp::now_utc().unix_seconds();
    // Self-signed: the issuer is the subject.
    const bool built = X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) == 1 &&
                       set_validity(certificate.get(), now - kCaBackdateSeconds, now + kCaValiditySeconds) &&
                       X509_set_pubkey(certificate.get(), key.get()) == 1 &&
                       add_extension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE") &&
                       add_extension(certificate.get(), certificate.get(), NID_key_usage,
                                     "critical,digitalSignature,keyCertSign,cRLSign") &&
                       add_extension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    if (!built) return certificate_error("创建本机 CA 参数失败：" + openssl_text());
    // Signing comes last because the signature covers all the fields above. X509_sign returns the
    // signature size, so zero or less is failure.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
      return certificate_error("创建本机 CA 证书失败：" + openssl_text());
    }
    std::string der = der_of(certificate.get());
    auto pem = pkcs8_pem(key.get());
    if (der.empty() || !pem) return certificate_error("创建本机 CA 证书失败：" + openssl_text());
    const Timestamp not_after = Timestamp::from_unix(now + kCaValiditySeconds);
    StoredLocalCertificateAuthority record;
    // The only version the loading branch accepts.
    record.version = 1;
    record.certificate_der_base64 = base64_encode(der);
    record.private_key_pem = std::move(*pem);
    record.expires_at = format_utc_rfc3339(not_after);
    auto text = json::to_text(record);
    if (!text) return PlatformError::json(text.error().text());
    auto written = store.write(kCredentialService, kCertificateAuthorityEntry, *text);
    if (!written) return PlatformError::secure_storage(written.error().message);
    // From here the authority's destructor owns both handles; no step after this returns an error.
    authority->key_ = key.release();
    authority->certificate_ = certificate.release();
    // Computed before der is moved from in the next line.
    authority->thumbprint_ = sha1_thumbprint(der);
    authority->certificate_der_ = std::move(der);
    authority->expires_at_ = not_after;
    return std::shared_ptr<const LocalCertificateAuthority>(std::move(authority));
  }

  const StoredLocalCertificateAuthority& record = *stored;
  // Checked before the other fields are decoded, since another version may give them another
  // meaning.
  if (record.version != 1) return certificate_error("不支持的本机 CA 存储版本：" + std::to_string(record.version));
  auto der = base64_decode_canonical(record.certificate_der_base64);
  if (!der) return certificate_error("本机 CA 证书编码已经损坏");
  // The BIO reads the record's text in place without copying, so stored must stay alive until the
  // key is parsed.
  BioPtr pem_bio{BIO_new_mem_buf(record.private_key_pem.data(), static_cast<int>(record.private_key_pem.size()))};
  KeyPtr key{pem_bio ? PEM_read_bio_PrivateKey(pem_bio.get(), nullptr, nullptr, nullptr) : nullptr};
  if (!key) return certificate_error("本机 CA 私钥已经损坏：" + openssl_text());
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der->data());
  CertPtr certificate{d2i_X509(nullptr, &cursor, static_cast<long>(der->size()))};
  // d2i_X509 moves cursor past what it parsed. A certificate of 500 bytes followed by 3 more
  // leaves it at 500 of 503, and the record is refused.
  if (!certificate || cursor != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
    // The message leaves out the queued errors, so they are dropped here instead of turning up in
    // a later one.
    ERR_clear_error();
    return certificate_error("本机 CA 不是有效 X.509 证书");
  }
  // Only 1 means equal; 0 and negative results are both refused. With a different key, leaves
  // would not verify against the installed root.
  if (EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key.get()) != 1) {
    ERR_clear_error();
    return certificate_error("本机 CA 证书与安全存储私钥不匹配");
  }
  // Zero means not an authority; the various non-zero results all pass.
  if (X509_check_ca(certificate.get()) == 0) {
    return certificate_error("解析本机 CA 证书失败：the certificate is not a certificate authority");
  }
  auto expires = Timestamp::parse_rfc3339(record.expires_at);
  if (!expires) return certificate_error("本机 CA 到期时间格式无效");
  // An expiry equal to the current time already counts as expired. Nothing is renewed here: the
  // entry stays until remove_local_certificate_authority deletes it.
  if (!(*expires > Timestamp::now_utc())) return certificate_error("本机 CA 已经过期，需要重新创建");
  authority->key_ = key.release();
  authority->certificate_ = certificate.release();
  authority->thumbprint_ = sha1_thumbprint(*der);
  authority->certificate_der_ = std::move(*der);
  authority->expires_at_ = *expires;
  return std::shared_ptr<const LocalCertificateAuthority>(std::move(authority));
}

Result<LocalCertificateInspection, PlatformError> LocalCertificateAuthority::inspect_root_store(
    platform::RootCertificateStore& roots) const {
  auto found = roots.contains(thumbprint_);
  if (!found) return certificate_error("无法打开 NSS 用户根证书数据库：" + found.error().message);
  LocalCertificateInspection inspection;
  inspection.thumbprint = thumbprint_text(thumbprint_);
  inspection.expires_at = format_utc_rfc3339(expires_at_);
  // Presence under the thumbprint is the one thing looked up, so both flags carry the same answer.
  inspection.installed = *found;
  inspection.trusted = *found;
  return inspection;
}

Result<LocalCertificateInspection, PlatformError> LocalCertificateAuthority::install_root(
    platform::RootCertificateStore& roots) const {
  auto found = roots.contains(thumbprint_);
  if (!found) return certificate_error("无法打开 NSS 用户根证书数据库：" + found.error().message);
  // Adds the root only when it is absent, so repeated calls do not add it again.
  if (!*found) {
    if (certificate_der_.size() > 0xFFFFFFFFu) return certificate_error("本机 CA 证书长度无法表示");
    auto added = roots.add(certificate_der_, thumbprint_);
    if (!added) {
      const bool opening = added.error().stage == platform::RootStoreError::Stage::open;
      return certificate_error((opening ? "无法打开 NSS 用户根证书数据库：" : "安装 NSS 用户根证书失败：") +
                               added.error().message);
    }
  }
  // Asks the store again, so the result shows what it holds after the addition.
  return inspect_root_store(roots);
}

// Issues a certificate with a fresh key and serial on every successful call; nothing is cached or
// stored here. The validated hostname, not the raw argument, is used from here on.
Result<IssuedLeafCertificate, PlatformError> LocalCertificateAuthority::issue_leaf(std::string_view domain) const {
  VURU_TRY(hostname, validate_project_domain(domain));
  KeyPtr key = generate_p256();
  if (!key) return certificate_error("生成项目叶证书私钥失败：" + openssl_text());
  CertPtr certificate = new_named_certificate(hostname, kLeafOrganization);
  if (!certificate) return certificate_error("创建项目叶证书参数失败：" + openssl_text());
  const std::int64_t now = Timestamp::now_utc().unix_seconds();
  // The issuer is copied from the authority's subject, since verifiers link the two certificates
  // by that name. The alternative name covers this one host, without a wildcard added here, and
  // the usages limit the certificate to server authentication.
  const bool built =
      X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate_)) == 1 &&
      set_validity(certificate.get(), now - kLeafBackdateSeconds, now + kLeafValiditySeconds) &&
      X509_set_pubkey(certificate.get(), key.get()) == 1 &&
      // The domain passed the project-domain check: no comma or colon can reach the value.
      add_extension(certificate.get(), certificate_, NID_subject_alt_name, "DNS:" + hostname) &&
      add_extension(certificate.get(), certificate_, NID_key_usage, "critical,digitalSignature") &&
      add_extension(certificate.get(), certificate_, NID_ext_key_usage, "serverAuth");
  if (!built) return certificate_error("创建项目叶证书参数失败：" + openssl_text());
  // Signed with the authority's key; the leaf's own key only contributes its public half.
  if (X509_sign(certificate.get(), key_, EVP_sha256()) <= 0) {
    return certificate_error("签发精确项目域名证书失败：" + openssl_text());
  }
  std::string der = der_of(certificate.get());
  auto key_der = pkcs8_der(key.get());
  if (der.empty() || !key_der) return certificate_error("签发精确项目域名证书失败：" + openssl_text());
  IssuedLeafCertificate leaf;
  leaf.hostname = std::move(hostname);
  // Leaf first, then its issuer, the order in which a TLS server presents a chain.
  leaf.certificate_chain = {std::move(der), certificate_der_};
  leaf.private_key_der = std::move(*key_der);
  leaf.not_after = Timestamp::from_unix(now + kLeafValiditySeconds);
  return leaf;
}

// The certificate alone, without the private key; empty when OpenSSL fails.
std::string LocalCertificateAuthority::certificate_pem() const {
  BioPtr bio{BIO_new(BIO_s_mem())};
  if (!bio || PEM_write_bio_X509(bio.get(), certificate_) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Works from the stored record without building an authority, so an expired one can still be
// removed.
Result<void, PlatformError> remove_local_certificate_authority(platform::CredentialStore& store,
                                                               platform::RootCertificateStore& roots) {
  VURU_TRY(stored, load_stored_record(store));
  // Nothing stored counts as success, and the root store is left untouched.
  if (!stored) return {};
  auto der = base64_decode_canonical(stored->certificate_der_base64);
  if (!der) return certificate_error("本机 CA 证书编码已经损坏");
  // The root goes before the record because its thumbprint is computed from the stored
  // certificate. If this step fails, the record remains and the removal can be tried again.
  auto removed = roots.remove(sha1_thumbprint(*der));
  if (!removed) {
    const bool opening = removed.error().stage == platform::RootStoreError::Stage::open;
    return certificate_error((opening ? "无法打开 NSS 用户根证书数据库：" : "删除 NSS 用户根证书失败：") +
                             removed.error().message);
  }
  auto deleted = store.remove(kCredentialService, kCertificateAuthorityEntry);
  if (!deleted) return PlatformError::secure_storage(deleted.error().message);
  return {};
}

}  // namespace vuru::core::local_routing
