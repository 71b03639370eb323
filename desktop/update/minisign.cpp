/*
 * Reads a two-line public key, then checks a four-line signature file against it. Both paths split
 * the text into views, take lines by fixed position and decode Base64 whose fixed offsets hold a
 * tag, a key id and the payload. Verification checks shape, tag and key id first, then the
 * signature over the data, then the one over the comment; the comment is handed out after both
 * have passed.
 */
#include "desktop/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/common/base64.hpp"

namespace vuru::desktop::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The lines of a text without their line ends ("\n" or "\r\n"); a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text. Blank lines keep their slot, so fixed indices hold:
  // "a\r\n\nb" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return core::base64_decode_canonical(text);
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

core::Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view key_file) {
  const auto lines = lines_of(key_file);
  // Needs two lines; further lines are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::string("公钥文件格式无效");
  const auto raw = decode(lines[1]);
  // The length must be exactly 42 before the fixed offsets are used: tag at 0, key id at 2, key at
  // 10. The tag is "Ed" here even for a key whose signatures use "ED".
  if (!raw || raw->size() != kKeyBytes || raw->substr(0, 2) != "Ed") return std::string("公钥内容无效");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

core::Result<VerifiedSignature, std::string> verify_minisign(const MinisignPublicKey& key,
                                                             std::string_view signature_file, std::string_view data) {
  // libsodium returns 1 when it is already initialised, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return std::string("签名校验库初始化失败");
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::string("签名文件格式无效");
  const auto raw = decode(lines[1]);
  if (!raw || raw->size() != kSignatureBytes) return std::string("签名内容无效");
  // A view into raw, as is the signature below, so raw must stay alive until the comment has been
  // checked.
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return std::string("签名算法不受支持");
  // Byte-wise: the text's chars may be signed.
  if (std::memcmp(key.key_id.data(), raw->data() + 2, key.key_id.size()) != 0) return std::string("签名密钥不匹配");
  const std::string_view signature = std::string_view(*raw).substr(10, 64);

  int verified = -1;
  if (algorithm == "ED") {
    // The maximum size is 64 bytes, which makes this unkeyed hash BLAKE2b-512; the signature
    // covers those 64 bytes.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes(data), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(bytes(signature), digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(bytes(signature), bytes(data), data.size(), key.key.data());
  }
  if (verified != 0) return std::string("更新包签名无效");

  const auto global = decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return std::string("可信注释签名无效");
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // Putting the 64 signature bytes in front ties the comment to this signature, so a comment taken
  // from another signature file fails. Trailing spaces in the comment count; the line end does
  // not.
  std::string signed_comment(signature);
  signed_comment += comment;
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), key.key.data()) != 0)
    return std::string("可信注释签名无效");
  return VerifiedSignature{std::string(comment)};
}

}  // namespace vuru::desktop::update
