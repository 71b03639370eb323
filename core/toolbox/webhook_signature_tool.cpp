// The webhook signature tool: the signature a sender puts on a body, by the scheme of a preset, and
// its check. HMAC and digests are OpenSSL's; the RSA preset reads keys as the RSA tool does.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "core/common/hex.hpp"
#include "core/toolbox/rsa_keys.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Computes the signature of a webhook body and, on request, compares it with a given one.
// webhook_signature reads the options and calls sign_by_preset, which builds the exact text to
// sign, signs it and returns both with the header name in a Signed. A check takes the same path
// and then compares texts, so it needs the same secret, timestamp and nonce as signing.
constexpr std::string_view kDefaultPreset = "github_sha256";
constexpr std::string_view kWechatPayWarning = "请确认当前调试场景使用的微信支付 Canonical String 字段顺序与官方接口一致";

std::string hmac_hex(const EVP_MD* md, std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  HMAC(md, key.empty() ? static_cast<const void*>(&kEmpty) : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &size);
  // size is the length HMAC reported, not that of the buffer: 32 bytes give 64 digits for SHA-256,
  // 64 bytes give 128 for SHA-512.
  return hex_lower({reinterpret_cast<const char*>(mac.data()), size});
}

// canonical is the exact text that was signed, which the user sees for comparison. header is only
// a view, so it must point to storage that outlives the struct; the presets use string literals.
struct Signed {
  std::string canonical;
  std::string signature;
  std::string_view header;
  std::vector<std::string> warnings;
};

// The WeChat Pay preset: signed with the RSA private key in the secret. A check recomputes the
// signature (PKCS#1 v1.5 is deterministic) and compares the texts like every other preset.
CoreResult<Signed> wechatpay(std::string canonical, std::string_view secret) {
  const std::string_view pem = detail::trim(secret);
  // canonical is moved from here on, so the signing below has to read out.canonical.
  Signed out{std::move(canonical), "", "Wechatpay-Signature", {std::string(kWechatPayWarning)}};
  const detail::Pkey key = detail::read_rsa_private_key(pem);
  if (!key) return detail::fail("无法解析 RSA PKCS#8 或 PKCS#1 私钥");
  auto signature = detail::rsa_sign_sha256(key.get(), out.canonical);
  if (!signature) return detail::fail("RSA 操作失败：" + signature.error().description);
  out.signature = base64_encode(*signature);
  return out;
}

// Timestamp and nonce are demanded only by the presets that sign them. A preset name that matches
// none of the cases falls through to the last line, plain HMAC-SHA256 in hex under X-Signature.
CoreResult<Signed> sign_by_preset(std::string_view preset, const ToolboxExecuteRequest& request,
                                  const std::string& timestamp, const std::string& nonce) {
  const std::string& body = request.input;
  const std::string& secret = request.secret;
  if (preset == "stripe_v1") {
    if (timestamp.empty()) return detail::fail("Stripe v1 需要 Timestamp");
    std::string canonical = timestamp + "." + body;
    // Computed in a statement of its own because the next line moves canonical away. With
    // timestamp "17" and body "{}" the signed text is "17.{}" and the value is "t=17,v1=" followed
    // by 64 hex digits.
    std::string value = "t=" + timestamp + ",v1=" + hmac_sha256_hex(secret, canonical);
    return Signed{std::move(canonical), std::move(value), "Stripe-Signature", {}};
  }
  if (preset == "github_sha256")
    return Signed{body, "sha256=" + hmac_sha256_hex(secret, body), "X-Hub-Signature-256", {}};
  if (preset == "wecom_sha1_sort") {
    if (timestamp.empty() || nonce.empty()) return detail::fail("企业微信 SHA1 排序签名需要 Timestamp 和 Nonce");
    std::array<std::string_view, 4> parts{secret, timestamp, nonce, body};
    // Sorts by byte value, so digits come before capitals and capitals before small letters:
    // secret "tok", timestamp "17", nonce "ab" and body "X" join to "17Xabtok". The views only
    // borrow the strings, which outlive this call.
    std::sort(parts.begin(), parts.end());
    std::string canonical;
    for (std::string_view part : parts) canonical += part;
    std::string value = sha1_hex(canonical);
    return Signed{std::move(canonical), std::move(value), "msg_signature", {}};
  }
  if (preset == "generic_hmac_sha512")
    return Signed{body, hmac_hex(EVP_sha512(), secret, body), "X-Signature", {}};
  if (preset == "wechatpay_rsa_sha256") {
    if (timestamp.empty() || nonce.empty()) return detail::fail("微信支付 RSA-SHA256 需要 Timestamp 和 Nonce");
    // Each of the three fields ends in a line feed, the body too; leaving out the last one changes
    // the signature.
    return wechatpay(timestamp + "\n" + nonce + "\n" + body + "\n", secret);
  }
  return Signed{body, hmac_sha256_hex(secret, body), "X-Signature", {}};
}

}  // namespace

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  return hmac_hex(EVP_sha256(), key, message);
}

std::string sha1_hex(std::string_view bytes) {
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return hex_lower({reinterpret_cast<const char*>(digest.data()), size});
}

CoreResult<ToolOutput> webhook_signature(std::string_view operation, const ToolboxExecuteRequest& request) {
  const std::string preset = detail::option_text(request.options, "preset", kDefaultPreset);
  const std::string timestamp = detail::option_text(request.options, "timestamp", "");
  const std::string nonce = detail::option_text(request.options, "nonce", "");
  // Trimmed so that a line break pasted along with the signature does not spoil the comparison.
  // The text must carry the preset's full form, such as the "sha256=" prefix.
  const std::string_view given = detail::trim(request.secondary);
  const bool is_verify = operation == "verify";

  // Signing comes first for a check too, so a missing timestamp or bad key is reported before an
  // empty signature is.
  VURU_TRY(result, sign_by_preset(preset, request, timestamp, nonce));
  bool verified = false;
  std::string output = result.signature;
  if (is_verify) {
    if (given.empty()) return detail::fail("请输入待验证签名");
    // A mismatch is a normal answer with verified set to false, not an error. Signing leaves
    // verified false as well.
    verified = detail::constant_time_equal(given, result.signature);
    output = verified ? "签名验证通过" : "签名验证失败";
  }
  boost::json::object data;
  data["canonical_string"] = result.canonical;
  data["header_name"] = result.header;
  data["preset"] = preset;
  // The computed signature, in a check too, so that the user can hold it against the one given.
  data["signature"] = result.signature;
  data["verified"] = verified;
  return detail::make_output(std::move(output), std::move(data), std::move(result.warnings));
}

}  // namespace vuru::core::toolbox
