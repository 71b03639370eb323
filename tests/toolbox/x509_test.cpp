/*
 * Checks the X.509 decoder against certificates built in memory, so validity dates can be set
 * relative to the current time. A shape describes what varies, make_certificate turns it into DER
 * bytes, and those reach the tool as PEM, bare Base64 or a data URI through inspect. The tests
 * then compare the decoded fields, the fingerprint computed separately over the same bytes, and
 * the message of each refusal. The last test covers the time formatter on its own, with fixed
 * second counts.
 */
#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "core/json/json.hpp"
#include "tests/toolbox/toolbox_support.hpp"
#include "tests/toolbox/rsa_fixture.hpp"

namespace vuru::test::toolbox {
namespace {

// Tests set single fields with designated initializers, which C++ accepts only in declaration
// order, so moving a member can break callers. Both offsets count seconds from the moment of
// building.
struct CertificateShape {
  long not_before_offset_s = -3600;
  // The spare hour absorbs the time between building and inspecting. With exactly 30 days, one
  // elapsed second would make the truncated day count 29.
  long not_after_offset_s = 30L * 86400 + 3600;
  unsigned long serial = 0x80;  // high bit set: DER writes a leading zero byte
  std::vector<std::string> dns;
  std::vector<std::string> ip_bytes;  // raw address bytes, any length
  // When false, the extension is left out entirely, and dns and ip_bytes are ignored. When true,
  // an e-mail entry is added even if both lists are empty.
  bool with_san = true;
};

// A certificate signed with the fixture key, built with OpenSSL; DER bytes.
std::string make_certificate(const CertificateShape& shape) {
  // The BIO reads the key text in place without copying, so it is freed only after the PEM reader
  // is done.
  BIO* key_bio = BIO_new_mem_buf(rsa_fixture::kPkcs8.data(), static_cast<int>(rsa_fixture::kPkcs8.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  X509* cert = X509_new();
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), shape.serial);
  // One reading of the clock serves both dates, so their distance is exactly the difference of the
  // offsets.
  std::time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(cert), 0, shape.not_before_offset_s, &now);
  X509_time_adj_ex(X509_getm_notAfter(cert), 0, shape.not_after_offset_s, &now);
  // This pointer belongs to the certificate: entries added through it land there directly, and it
  // must not be freed here.
  X509_NAME* subject = X509_get_subject_name(cert);
  // The trailing arguments mean: measure the text with strlen, append at the end, and start a new
  // RDN. The OU entry below passes -1 as the last one to join the previous RDN instead.
  X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("示例组织"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("api.example.com"), -1, -1, 0);
  // A second attribute in the same RDN.
  X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Ops"), -1, -1, -1);
  // Unlike the subject, the issuer is a separate object. X509_set_issuer_name copies it, so it is
  // freed right after.
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer, "emailAddress", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("ca@example.com"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer);
  X509_NAME_free(issuer);
  // The certificate takes its own reference to the key, so the EVP_PKEY_free at the end is still
  // due.
  X509_set_pubkey(cert, key);
  if (shape.with_san) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const auto& dns : shape.dns) {
      GENERAL_NAME* name = GENERAL_NAME_new();
      ASN1_IA5STRING* text = ASN1_IA5STRING_new();
      ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()));
      // A set0 call takes over the string, and the push hands the name to the stack, so
      // GENERAL_NAMES_free releases the whole tree. Freeing either one separately would be a
      // double free.
      GENERAL_NAME_set0_value(name, GEN_DNS, text);
      sk_GENERAL_NAME_push(names, name);
    }
    // An entry of another kind sits between the DNS names and the addresses. It must show up in
    // neither list, which the exact comparisons confirm.
    GENERAL_NAME* email = GENERAL_NAME_new();
    ASN1_IA5STRING* address = ASN1_IA5STRING_new();
    ASN1_STRING_set(address, "ops@example.com", -1);
    GENERAL_NAME_set0_value(email, GEN_EMAIL, address);
    sk_GENERAL_NAME_push(names, email);
    for (const auto& bytes : shape.ip_bytes) {
      GENERAL_NAME* name = GENERAL_NAME_new();
      ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
      ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      GENERAL_NAME_set0_value(name, GEN_IPADD, octets);
      sk_GENERAL_NAME_push(names, name);
    }
    // The add1 call encodes the names into the certificate and leaves the stack with the caller,
    // hence the free that follows.
    X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(names);
  }
  // Signing comes last because the signature covers the dates, names, key and extensions. A change
  // after this point would not be covered by it.
  X509_sign(cert, key, EVP_sha256());
  // A null pointer makes i2d_X509 allocate the buffer, which then has to go back through
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// The body is broken into lines of 64 characters as PEM has it. 100 characters, for example, give
// one line of 64 and one of 36.
std::string pem_of(std::string_view der, std::string_view label = "CERTIFICATE") {
  const std::string body = base64(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  return out + "-----END " + std::string(label) + "-----\n";
}

std::string sha256_fingerprint(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // The longest piece is a colon and two digits, which with the closing zero fills the four
    // bytes exactly.
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
    out += hex;
  }
  return out;
}

core::CoreResult<tb::ToolboxExecuteResponse> inspect(std::string_view input) {
  return run(make_request("x509_decoder", "any", input));
}

TEST(X509Test, TheFactsOfACertificate) {
  CertificateShape shape;
  shape.dns = {"api.example.com", "*.example.com"};
  shape.ip_bytes = {std::string("\xC0\x00\x02\x01", 4), from_hex("20010db8000000000000000000000001"),
                   from_hex("00000000000000000000ffffc0000201"), std::string(5, '\x01')};
  const std::string der = make_certificate(shape);
  auto response = inspect(pem_of(der));
  ASSERT_TRUE(response) << failure_of(response);
  const auto& data = response->data;
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"dns_names", "expired", "ip_addresses", "issuer", "not_after",
                                                     "not_before", "public_key_algorithm", "remaining_days",
                                                     "serial_number", "sha256_fingerprint", "signature_algorithm",
                                                     "subject"}));
  EXPECT_EQ(compact(member(data, "dns_names")), R"(["api.example.com","*.example.com"])");
  EXPECT_EQ(compact(member(data, "ip_addresses")), R"(["192.0.2.1","2001:db8::1","::ffff:192.0.2.1","<invalid-ip-san>"])");
  // The attributes of one RDN come in their DER (sorted) order.
  EXPECT_EQ(text_of(data, "subject"), "C=CN, O=示例组织, OU=Ops + CN=api.example.com");
  EXPECT_EQ(text_of(data, "issuer"), "CN=Test CA, Email=ca@example.com");
  // The value 0x80 needs a leading zero byte in DER to stay positive, and the tool shows that
  // byte.
  EXPECT_EQ(text_of(data, "serial_number"), "00:80");
  // Algorithms are given as object identifiers: these are rsaEncryption and
  // sha256WithRSAEncryption.
  EXPECT_EQ(text_of(data, "public_key_algorithm"), "1.2.840.113549.1.1.1");
  EXPECT_EQ(text_of(data, "signature_algorithm"), "1.2.840.113549.1.1.11");
  EXPECT_EQ(text_of(data, "sha256_fingerprint"), sha256_fingerprint(der));
  // 32 bytes give 64 hex digits and 31 colons, 95 characters.
  EXPECT_EQ(text_of(data, "sha256_fingerprint").size(), 95u);
  EXPECT_EQ(member(data, "expired"), false);
  EXPECT_EQ(number_of(data, "remaining_days"), 30) << "30 days and an hour, rounded toward zero";
  const std::string not_after = text_of(data, "not_after");
  // Only the shape can be checked, as the value depends on the clock: "2023-11-14T22:13:20Z" has
  // 20 characters.
  EXPECT_EQ(not_after.size(), 20u);
  EXPECT_EQ(not_after.back(), 'Z');
  EXPECT_TRUE(response->warnings.empty());
  // The output must be the same data as indented JSON, so parsing it back has to give an equal
  // value.
  auto reparsed = core::json::parse_value(response->output);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(*reparsed, data);
  EXPECT_TRUE(response->output.starts_with("{\n  \"dns_names\": [\n    \"api.example.com\","));
}

TEST(X509Test, PemBase64AndDataUriAgree) {
  const std::string der = make_certificate({});
  auto pem = inspect(pem_of(der));
  auto bare = inspect(base64(der));
  auto uri = inspect("data:application/pkix-cert;base64," + base64(der));
  ASSERT_TRUE(pem && bare && uri) << failure_of(bare) << failure_of(uri);
  // Compared without the two fields that move with the clock between the calls.
  for (auto* r : {&bare, &uri}) {
    EXPECT_EQ(text_of((*r)->data, "sha256_fingerprint"), text_of(pem->data, "sha256_fingerprint"));
    EXPECT_EQ(text_of((*r)->data, "subject"), text_of(pem->data, "subject"));
    EXPECT_EQ(text_of((*r)->data, "not_after"), text_of(pem->data, "not_after"));
  }
  // A chain gives the first certificate; trailing bytes of bare DER count for the fingerprint only.
  auto chain = inspect(pem_of(der) + pem_of(make_certificate({.serial = 5})));
  ASSERT_TRUE(chain);
  // The second certificate carries serial 5, so this value proves that the first one was decoded.
  EXPECT_EQ(text_of(chain->data, "serial_number"), "00:80");
  auto trailing = inspect(base64(der + "tail"));
  ASSERT_TRUE(trailing) << failure_of(trailing);
  EXPECT_EQ(text_of(trailing->data, "sha256_fingerprint"), sha256_fingerprint(der + "tail"));
  // Without the extension both lists are empty.
  auto plain = inspect(base64(make_certificate({.with_san = false})));
  ASSERT_TRUE(plain);
  EXPECT_EQ(compact(member(plain->data, "dns_names")), "[]");
  EXPECT_EQ(compact(member(plain->data, "ip_addresses")), "[]");
  // The fixture certificate made by openssl reads too.
  auto external = inspect(rsa_fixture::kCertificate);
  ASSERT_TRUE(external) << failure_of(external);
  EXPECT_EQ(text_of(external->data, "subject"), "CN=wx.example, O=Test Org");
}

// Twelve hours past the end is expired with 0 days left, and 36 hours past gives -1, where
// rounding down would give -2. An end at the very second of building must already count as
// expired, or the result would depend on a clock tick.
TEST(X509Test, ExpiryIsCountedInWholeDaysTowardZero) {
  struct Case {
    long not_after_offset_s;
    bool expired;
    long long remaining_days;
  };
  const Case cases[] = {
      {-12 * 3600, true, 0},
      {-36 * 3600, true, -1},
      {0, true, 0},
      {36 * 3600, false, 1},
  };
  for (const auto& c : cases) {
    // The start lies about four and a half days back, so it stays before even the earliest end in
    // the table.
    auto response = inspect(base64(make_certificate({.not_before_offset_s = -400000, .not_after_offset_s = c.not_after_offset_s})));
    ASSERT_TRUE(response) << failure_of(response);
    EXPECT_EQ(member(response->data, "expired"), c.expired) << c.not_after_offset_s;
    EXPECT_EQ(number_of(response->data, "remaining_days"), c.remaining_days) << c.not_after_offset_s;
  }
}

TEST(X509Test, Refusals) {
  const std::string der = make_certificate({});
  struct Case {
    std::string input;
    const char* message;
  };
  // A private key is refused even after a complete certificate. A public key block placed first is
  // not skipped in favour of the certificate behind it. Bad Base64 inside PEM armour is reported
  // as a PEM fault, whereas the bare text "hello" gets the Base64 message.
  const Case cases[] = {
      {std::string(rsa_fixture::kPkcs8), "当前输入包含私钥。证书解码器只接受公开证书，请使用 RSA 工具处理密钥"},
      {pem_of(der) + std::string(rsa_fixture::kPkcs1), "当前输入包含私钥。证书解码器只接受公开证书，请使用 RSA 工具处理密钥"},
      {std::string(rsa_fixture::kSpki) + pem_of(der), "无法解析 X.509 证书"},
      {"-----BEGIN CERTIFICATE-----\n" + base64(der) + "\n", "PEM Certificate 格式无效"},
      {"-----BEGIN CERTIFICATE\n" + base64(der) + "\n-----END CERTIFICATE-----\n", "PEM Certificate 格式无效"},
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", "PEM Certificate 格式无效"},
      {"hello", "内容不是有效 Base64"},
      {"data:application/pkix-cert", "Data URI 缺少 Base64 内容"},
      {base64("random bytes that are no certificate"), "无法解析 X.509 证书"},
      {"", "无法解析 X.509 证书"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(inspect(c.input)), c.message) << c.input.substr(0, 40);
}

TEST(X509Test, TimeForm) {
  EXPECT_EQ(tb::format_unix_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(tb::format_unix_seconds(1700000000), "2023-11-14T22:13:20Z");
  // The calendar form covers years 0000 to 9999. One second outside either end, the function
  // returns the plain number as text.
  EXPECT_EQ(tb::format_unix_seconds(-62167219200), "0000-01-01T00:00:00Z");
  EXPECT_EQ(tb::format_unix_seconds(-62167219201), "-62167219201");
  EXPECT_EQ(tb::format_unix_seconds(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(tb::format_unix_seconds(253402300800), "253402300800");
  // A negative count has to round down to the day before; truncating toward zero would land on the
  // wrong date.
  EXPECT_EQ(tb::format_unix_seconds(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace vuru::test::toolbox
