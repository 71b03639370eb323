// The certificate inspection tool: the facts of one X.509 certificate, read with OpenSSL.

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>

#include "core/common/hex.hpp"
#include "core/common/openssl_ptr.hpp"
#include "core/toolbox/civil_time.hpp"
#include "core/toolbox/ip_text.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Reads one X.509 certificate and reports its names, validity, algorithms, serial number and
// fingerprint as sorted JSON. x509_decoder turns the input into DER bytes, has OpenSSL parse them,
// and passes pieces of the parsed certificate to the helpers, which render them as text. Those
// pieces are mostly borrowed from the certificate object and valid only while it lives. Neither
// the signature nor a chain of issuers is checked; the system clock alone decides whether the
// certificate has expired.
constexpr std::string_view kInvalidName = "<invalid X.509 name>";
constexpr std::string_view kInvalidPem = "PEM Certificate 格式无效";
constexpr std::int64_t kSecondsPerDay = 86400;

// Removes, among others, the carriage return that a CRLF text leaves at the end of each line. The
// cast keeps bytes above 0x7F from turning negative where char is signed.
std::string_view trim_end(std::string_view line) {
  while (!line.empty() && detail::is_unicode_white_space(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// The first PEM block of the text, its label unchecked.
CoreResult<std::string> first_pem_block(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("-----BEGIN ")) ++i;
  if (i == lines.size()) return detail::fail(kInvalidPem);
  // The opening "-----BEGIN " has 11 characters and the closing dashes 5, hence the minimum of 16
  // below: without it, one run of dashes could count for both ends.
  const std::string_view header = trim_end(lines[i]);
  // The label must be followed by "-----".
  if (header.size() < 16 || !header.ends_with("-----")) return detail::fail(kInvalidPem);
  std::string body;
  for (++i; i < lines.size(); ++i) {
    // Text after this line is ignored, and the label here is not compared with the opening one.
    // Without an END line the block is refused.
    if (lines[i].starts_with("-----END ")) {
      auto der = base64_decode(body, Base64Alphabet::standard, true);
      if (!der) return detail::fail(kInvalidPem);
      return std::move(*der);
    }
    body += trim_end(lines[i]);
  }
  return detail::fail(kInvalidPem);
}

// Days from 1970-01-01 to a Gregorian date, negative before it. For 1970-01-01 itself: y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, which puts a leap day at its very end, where it shifts no
  // other month.
  y -= m <= 2 ? 1 : 0;
  // Integer division rounds toward zero; subtracting 399 first makes it round down for negative
  // years, so that yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // From March on, month lengths repeat in runs of five months with 153 days, which this fraction
  // reproduces: March 1 gives day 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Gives no value for a null or unreadable time, which the decoder treats as an unreadable
// certificate. The sum is done by hand so that the local time zone plays no part; tm counts years
// from 1900 and months from 0.
std::optional<std::int64_t> unix_seconds(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
             kSecondsPerDay +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// Decimal arcs joined by "."; content bytes as spaced hex when an arc does not fit 64 bits.
std::string oid_text(const ASN1_OBJECT* object) {
  const unsigned char* content = OBJ_get0_data(object);
  const std::size_t size = OBJ_length(object);
  std::vector<std::uint64_t> arcs;
  bool fits = size > 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size && fits; ++i) {
    // Tested before the shift, which would push the top seven bits out of the value.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 7)) fits = false;
    // Each byte carries seven bits, and a set high bit means that more follow: 86 48 gives 6 * 128
    // + 72 = 840.
    value = value << 7 | (content[i] & 0x7F);
    if ((content[i] & 0x80) == 0) {
      arcs.push_back(value);
      value = 0;
    }
  }
  // A high bit on the last byte means that its arc never ended. Past this test at least one arc
  // exists, so arcs[0] is valid below; empty content has already cleared fits.
  if (fits && (content[size - 1] & 0x80) != 0) fits = false;
  if (!fits) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
      if (i > 0) out += ' ';
      out += hex_lower({reinterpret_cast<const char*>(content + i), 1});
    }
    return out;
  }
  // The first subidentifier carries the first two arcs.
  const std::uint64_t first = arcs[0] < 40 ? 0 : arcs[0] < 80 ? 1 : 2;
  // The encoding packs the first two arcs as 40 * first + second: 42 gives "1.2" and 85 gives
  // "2.5". Only under a first arc of 2 may the second exceed 39, hence no upper bound there.
  std::string out = std::to_string(first) + "." + std::to_string(arcs[0] - first * 40);
  for (std::size_t i = 1; i < arcs.size(); ++i) out += "." + std::to_string(arcs[i]);
  return out;
}

// Uses OpenSSL's short name, such as CN or O, and the dotted number for a type OpenSSL does not
// know. E-mail is singled out because its short name there is "emailAddress".
std::string attribute_name(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  if (nid == NID_pkcs9_emailAddress) return "Email";
  if (nid != NID_undef) {
    if (const char* short_name = OBJ_nid2sn(nid)) return short_name;
  }
  return oid_text(object);
}

// Decides in name_text whether a value is converted to UTF-8 or shown as the hex of its raw bytes.
bool is_string_type(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_GRAPHICSTRING: return true;
    default: return false;
  }
}

// Attributes in the same set form one relative name and are joined by " + ", all others by ", ",
// as in "C=US, O=x + CN=y". One unconvertible value replaces the whole name with the placeholder
// instead of failing the tool.
std::string name_text(const X509_NAME* name) {
  std::string out;
  int previous_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (i > 0) out += set == previous_set ? " + " : ", ";
    previous_set = set;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    out += attribute_name(X509_NAME_ENTRY_get_object(entry)) + "=";
    if (!is_string_type(ASN1_STRING_type(value))) {
      out += hex_upper(
          {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<std::size_t>(ASN1_STRING_length(value))});
      continue;
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return std::string(kInvalidName);
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    // OpenSSL allocated this buffer. It is freed right after the copy, so that the early return
    // below does not leak it.
    OPENSSL_free(utf8);
    if (!is_valid_utf8(text)) return std::string(kInvalidName);
    out += text;
  }
  return out;
}

// The DNS names and IP addresses of the subject alternative name extension; both empty when it is
// absent or unreadable.
std::pair<boost::json::array, boost::json::array> alternative_names(X509* cert) {
  int critical = 0;
  // X509_get_ext_d2i returns a new object that names must own, or null if there is nothing it can
  // decode.
  openssl::GeneralNames names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, &critical, nullptr)));
  boost::json::array dns, ips;
  if (!names) return {};
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* text = name->d.dNSName;
      const std::string_view value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                   static_cast<std::size_t>(ASN1_STRING_length(text)));
      // One name that is not UTF-8 empties both lists, including the addresses already collected.
      if (!is_valid_utf8(value)) return {};
      dns.emplace_back(value);
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
      const unsigned char* data = ASN1_STRING_get0_data(bytes);
      const int length = ASN1_STRING_length(bytes);
      // The length alone tells the family: 4 bytes are IPv4, 16 are IPv6. Any other length still
      // gets an entry, so that the list shows that something was there.
      if (length == 4) {
        ips.emplace_back(detail::format_ipv4({data[0], data[1], data[2], data[3]}));
      } else if (length == 16) {
        std::array<std::uint8_t, 16> address{};
        std::copy(data, data + 16, address.begin());
        ips.emplace_back(detail::format_ipv6(address));
      } else {
        ips.emplace_back("<invalid-ip-san>");
      }
    }
  }
  return {std::move(dns), std::move(ips)};
}

std::string serial_text(const X509* cert) {
  unsigned char* der = nullptr;
  // With a null der OpenSSL allocates the buffer, which is freed before the return. The encoding
  // is a tag, a length and the number's bytes.
  const int size = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
  if (size <= 0) return {};
  const std::string_view encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  // Skip the tag and the length octets.
  std::size_t at = 1;
  const auto first_length = static_cast<unsigned char>(encoded[at]);
  // A clear high bit means a single length octet; otherwise the low bits count the octets that
  // follow. For 02 03 00 AB CD the number starts at index 2 and reads "00:ab:cd", with its leading
  // zero byte kept; a length starting with 81 moves the start to index 3.
  at += (first_length & 0x80) != 0 ? 1 + (first_length & 0x7F) : 1;
  std::string out;
  for (std::size_t i = at; i < encoded.size(); ++i) {
    if (i > at) out += ':';
    out += hex_lower(encoded.substr(i, 1));
  }
  OPENSSL_free(der);
  return out;
}

std::string fingerprint(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) out += ':';
    out += hex_upper({reinterpret_cast<const char*>(digest.data() + i), 1});
  }
  return out;
}

}  // namespace

std::string format_unix_seconds(std::int64_t seconds) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t kFirst = -62167219200;
  constexpr std::int64_t kLast = 253402300799;
  // Outside the years that four digits can show, the caller gets the plain count of seconds.
  if (seconds < kFirst || seconds > kLast) return std::to_string(seconds);
  const detail::CivilDateTime t = detail::civil_from_seconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

CoreResult<ToolOutput> x509_decoder(const ToolboxExecuteRequest& request) {
  const std::string& input = request.input;
  // Comes before any decoding, so a text that holds a certificate together with its private key is
  // refused as well.
  if (input.find("PRIVATE KEY") != std::string::npos)
    return detail::fail("当前输入包含私钥。证书解码器只接受公开证书，请使用 RSA 工具处理密钥");
  std::string bytes;
  if (input.find("BEGIN CERTIFICATE") != std::string::npos) {
    VURU_TRY(der, first_pem_block(input));
    bytes = std::move(der);
  } else {
    VURU_TRY(der, decode_image_input(input));
    bytes = std::move(der);
  }

  // d2i_X509 moves the pointer it is given, so it gets a separate one; bytes stays whole for the
  // fingerprint.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  openssl::Certificate cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  if (!cert) return detail::fail("无法解析 X.509 证书");
  const auto not_before = unix_seconds(X509_get0_notBefore(cert.get()));
  const auto not_after = unix_seconds(X509_get0_notAfter(cert.get()));
  if (!not_before || !not_after) return detail::fail("无法解析 X.509 证书");
  // Read once, so that expired and remaining_days refer to the same moment.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  auto [dns, ips] = alternative_names(cert.get());
  const X509_ALGOR* signature_algorithm = nullptr;
  X509_get0_signature(nullptr, &signature_algorithm, cert.get());
  const ASN1_OBJECT* signature_oid = nullptr;
  X509_ALGOR_get0(&signature_oid, nullptr, nullptr, signature_algorithm);
  ASN1_OBJECT* key_oid = nullptr;
  X509_PUBKEY_get0_param(&key_oid, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert.get()));

  boost::json::object data;
  data["dns_names"] = std::move(dns);
  // The final second of the validity period already counts as expired.
  data["expired"] = now >= *not_after;
  data["ip_addresses"] = std::move(ips);
  data["issuer"] = name_text(X509_get_issuer_name(cert.get()));
  data["not_after"] = format_unix_seconds(*not_after);
  data["not_before"] = format_unix_seconds(*not_before);
  data["public_key_algorithm"] = key_oid != nullptr ? oid_text(key_oid) : std::string{};
  // Whole days, rounded toward zero: 36 hours left give 1, and 12 hours past the end give 0
  // although expired is true.
  data["remaining_days"] = (*not_after - now) / kSecondsPerDay;
  data["serial_number"] = serial_text(cert.get());
  data["sha256_fingerprint"] = fingerprint(bytes);
  data["signature_algorithm"] = signature_oid != nullptr ? oid_text(signature_oid) : std::string{};
  data["subject"] = name_text(X509_get_subject_name(cert.get()));
  // Sorted before printing, so that the text and the data list their members in the same order.
  boost::json::value sorted = detail::sorted(data);
  std::string output = detail::pretty_json(sorted);
  return detail::make_output(std::move(output), std::move(sorted));
}

}  // namespace vuru::core::toolbox
