// The symmetric crypto tool: AES-CBC with PKCS#7 padding and AES-GCM on OpenSSL's EVP ciphers.
// The tool never makes keys, IVs or nonces; the caller gives them.

#include <openssl/evp.h>

#include <memory>

#include "core/common/hex.hpp"
#include "core/common/openssl_ptr.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Encrypts and decrypts with AES-CBC or AES-GCM and returns the result as encoded text plus a JSON
// object. symmetric_crypto reads the options, decodes key, IV and data to raw bytes, and picks the
// mode by looking the algorithm id up in a fixed table. The four aes_ functions take raw bytes,
// check the sizes, run OpenSSL and pass the result through encode_output_bytes. The size checks
// have to come before the cipher calls, because OpenSSL gets the key and IV as bare pointers. A
// cipher context lives for one call and is not shared.
constexpr std::size_t kBlockBytes = 16;
constexpr std::size_t kGcmNonceBytes = 12;
constexpr std::size_t kGcmTagBytes = 16;
constexpr std::string_view kCbcWarning = "AES-CBC 不提供完整性保护，新系统优先使用 AES-GCM";
constexpr std::string_view kCbcDecryptFailure = "AES-CBC 解密失败，请检查 Key、IV、密文和 Padding";
constexpr std::string_view kGcmVerifyFailure = "AES-GCM 解密或完整性验证失败，请检查 Key、Nonce、AAD 和 Tag";

using openssl::CipherCtx;

// One supported cipher. `key_bytes` is what the size checks compare with, so it has to agree with
// the cipher that `cipher` returns.
struct Algorithm {
  std::string_view id;
  bool is_gcm;
  std::size_t key_bytes;
  // Holds the getter and not its result, since the OpenSSL getters are ordinary functions that
  // cannot run while a constexpr table is built.
  const EVP_CIPHER* (*cipher)();
};

constexpr Algorithm kAlgorithms[] = {
    {"aes_128_cbc", false, 16, &EVP_aes_128_cbc}, {"aes_192_cbc", false, 24, &EVP_aes_192_cbc},
    {"aes_256_cbc", false, 32, &EVP_aes_256_cbc}, {"aes_128_gcm", true, 16, &EVP_aes_128_gcm},
    {"aes_256_gcm", true, 32, &EVP_aes_256_gcm},
};

// Both the id and the mode have to match, so a CBC function given a GCM id gets null and reports
// it as unsupported. The pointer refers to the static table and stays valid.
const Algorithm* find_algorithm(std::string_view id, bool is_gcm) {
  for (const auto& a : kAlgorithms)
    if (a.id == id && a.is_gcm == is_gcm) return &a;
  return nullptr;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Chosen for a non-const std::string, which makes it the writable output buffer; views and const
// strings take the read-only overload.
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
int size_of(std::string_view s) { return static_cast<int>(s.size()); }

// Raw AES-CBC over whole blocks (the padding is done here, not by OpenSSL).
std::optional<std::string> cbc_blocks(const Algorithm& algorithm, std::string_view key, std::string_view iv,
                                      std::string_view data, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), algorithm.cipher(), nullptr, bytes_of(key), bytes_of(iv), encrypt ? 1 : 0) != 1)
    return std::nullopt;
  // With padding off, OpenSSL neither adds nor removes bytes and its final call fails on a partial
  // block. Callers therefore pass whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP may write up to one block more than it was given, so the buffer has a spare block and is
  // cut to the real length at the end.
  std::string out(data.size() + kBlockBytes, '\0');
  int written = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), bytes_of(out), &written, bytes_of(data), size_of(data)) != 1) return std::nullopt;
  if (EVP_CipherFinal_ex(ctx.get(), bytes_of(out) + written, &tail) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

// Shared ending of both CBC directions; `member` names the JSON field that gets the text. The text
// is copied into the data first and then moved into the output.
CoreResult<ToolOutput> cbc_output(std::string_view algorithm, std::string_view member, std::string text) {
  boost::json::object data;
  data["algorithm"] = algorithm;
  data[member] = text;
  data["integrity_protected"] = false;
  data["padding"] = "PKCS#7";
  return detail::make_output(std::move(text), std::move(data), {std::string(kCbcWarning)});
}

// OpenSSL reads as many key and IV bytes as the cipher needs without being told their length, so a
// short string would be read past its end. The IV is checked first and its message wins when both
// are wrong.
CoreResult<void> check_cbc_sizes(const Algorithm& algorithm, std::string_view key, std::string_view iv) {
  if (iv.size() != kBlockBytes) return detail::fail("AES-CBC IV 必须为 16 字节");
  if (key.size() != algorithm.key_bytes) return detail::fail("AES Key 或 IV 长度与所选算法不匹配");
  return {};
}

// Kept apart from the key check because decryption deals with the tag between the two, which fixes
// the order of messages: nonce, tag, key.
CoreResult<void> check_gcm_nonce(std::string_view nonce) {
  if (nonce.size() != kGcmNonceBytes) return detail::fail("AES-GCM Nonce 必须为 12 字节");
  return {};
}

CoreResult<void> check_gcm_key(const Algorithm& algorithm, std::string_view key) {
  if (key.size() != algorithm.key_bytes) return detail::fail("AES Key 长度与所选算法不匹配");
  return {};
}

CoreError unsupported() { return detail::fail("不支持的 AES 算法或操作模式"); }

CoreResult<std::string> decode_hex(std::string_view text, std::string_view label) {
  // White space is dropped before pairing, so it may even split a byte: "4 1" reads as "41".
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') digits += c;
  // Checked before the characters are, so "4g1" is reported for its length and "4g" for its
  // characters. It also keeps the `i + 1` below in range.
  if (digits.size() % 2 != 0) return detail::fail(std::string(label) + " Hex 长度必须为偶数");
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = value(digits[i]);
    const int low = value(digits[i + 1]);
    if (high < 0 || low < 0) return detail::fail(std::string(label) + " 包含非法 Hex 字符");
    // The first digit is the high half: "41" gives 4 * 16 + 1 = 65, the byte "A".
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

}  // namespace

// Turns a user's text into raw bytes; `label` names the input in the message. "utf8" passes the
// bytes on unchanged and unchecked, and surrounding white space is dropped for hex and base64 but
// kept for utf8.
CoreResult<std::string> decode_text_input(std::string_view text, std::string_view encoding, std::string_view label) {
  if (encoding == "utf8") return std::string(text);
  if (encoding == "hex") return decode_hex(text, label);
  if (encoding == "base64") {
    auto bytes = base64_decode_lenient(detail::trim(text));
    if (!bytes) return detail::fail(std::string(label) + " 不是有效 Base64");
    return std::move(*bytes);
  }
  return detail::fail(std::string(label) + " 编码类型无效");
}

CoreResult<std::string> encode_output_bytes(std::string_view bytes, std::string_view encoding) {
  if (encoding == "base64") return base64_encode(bytes);
  if (encoding == "hex") return hex_lower(bytes);
  if (encoding == "utf8") {
    // Arbitrary bytes, such as most ciphertext, are seldom valid UTF-8, so they are refused here
    // rather than put into a text result.
    if (!is_valid_utf8(bytes)) return detail::fail("结果不是有效 UTF-8，请切换为 Hex 或 Base64");
    return std::string(bytes);
  }
  return detail::fail("输出编码类型无效");
}

CoreResult<ToolOutput> aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data,
                                       std::string_view output_encoding, std::string_view algorithm) {
  const Algorithm* a = find_algorithm(algorithm, false);
  if (a == nullptr) return unsupported();
  if (auto sizes = check_cbc_sizes(*a, key, iv); !sizes) return std::move(sizes).error();
  std::string padded(data);
  // PKCS#7 adds 1 to 16 bytes, each holding the count. 13 bytes get three bytes of value 3; 16
  // bytes get a whole block of value 16, without which decryption could not tell padding from
  // data. Empty input also becomes one full block.
  const std::size_t pad = kBlockBytes - data.size() % kBlockBytes;
  padded.append(pad, static_cast<char>(pad));
  const auto ciphertext = cbc_blocks(*a, key, iv, padded, true);
  if (!ciphertext) return detail::fail("AES-CBC 加密失败");
  VURU_TRY(text, encode_output_bytes(*ciphertext, output_encoding));
  return cbc_output(algorithm, "ciphertext", std::move(text));
}

CoreResult<ToolOutput> aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data,
                                       std::string_view output_encoding, std::string_view algorithm) {
  const Algorithm* a = find_algorithm(algorithm, false);
  if (a == nullptr) return unsupported();
  if (auto sizes = check_cbc_sizes(*a, key, iv); !sizes) return std::move(sizes).error();
  // Padding makes each CBC ciphertext at least one whole block. Refusing empty data here is also
  // what makes `back()` below valid.
  if (data.empty() || data.size() % kBlockBytes != 0) return detail::fail(kCbcDecryptFailure);
  auto plaintext = cbc_blocks(*a, key, iv, data, false);
  if (!plaintext) return detail::fail(kCbcDecryptFailure);
  const auto pad = static_cast<unsigned char>(plaintext->back());
  // The range check has to precede the loop: the plaintext has at least 16 bytes, so with `pad` at
  // most 16 the subtraction cannot go below zero.
  if (pad < 1 || pad > kBlockBytes) return detail::fail(kCbcDecryptFailure);
  // The whole run has to repeat the count. An ending of 03 03 03 loses three bytes, while 02 03 03
  // is refused.
  for (std::size_t i = plaintext->size() - pad; i < plaintext->size(); ++i)
    if (static_cast<unsigned char>((*plaintext)[i]) != pad) return detail::fail(kCbcDecryptFailure);
  plaintext->resize(plaintext->size() - pad);
  VURU_TRY(text, encode_output_bytes(*plaintext, output_encoding));
  return cbc_output(algorithm, "plaintext", std::move(text));
}

CoreResult<ToolOutput> aes_gcm_encrypt(std::string_view key, std::string_view nonce, std::string_view data,
                                       std::string_view aad, std::string_view output_encoding,
                                       std::string_view algorithm) {
  const Algorithm* a = find_algorithm(algorithm, true);
  if (a == nullptr) return unsupported();
  if (auto n = check_gcm_nonce(nonce); !n) return std::move(n).error();
  if (auto k = check_gcm_key(*a, key); !k) return std::move(k).error();

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // GCM works as a stream, so the ciphertext is as long as the plaintext and needs no spare block.
  std::string ciphertext(data.size(), '\0');
  std::string tag(kGcmTagBytes, '\0');
  int written = 0, tail = 0;
  // The order is fixed by EVP: cipher, nonce length, key and nonce, AAD, data, final, tag. The
  // nonce length has to be set before the nonce is read, and the tag exists only after the final
  // call. A null output buffer marks the input as AAD, which is authenticated but not encrypted.
  // The chain stops at the first failure.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), a->cipher(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceBytes), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &written, bytes_of(aad), size_of(aad)) == 1) &&
      EVP_EncryptUpdate(ctx.get(), bytes_of(ciphertext), &written, bytes_of(data), size_of(data)) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), bytes_of(ciphertext) + written, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes), tag.data()) == 1;
  if (!ok) return detail::fail("AES-GCM 加密失败");

  VURU_TRY(text, encode_output_bytes(ciphertext, output_encoding));
  boost::json::object out;
  out["aad_bytes"] = aad.size();
  out["algorithm"] = algorithm;
  // The tag is Base64 whatever the output encoding is, which matches the default `tag_encoding`
  // for decryption.
  out["authentication_tag"] = base64_encode(tag);
  out["ciphertext"] = text;
  // Ciphertext followed by the 16-byte tag, the layout that aes_gcm_decrypt splits when it gets no
  // separate tag.
  out["combined_base64"] = base64_encode(ciphertext + tag);
  out["nonce_bytes"] = kGcmNonceBytes;
  return detail::make_output(std::move(text), std::move(out));
}

CoreResult<ToolOutput> aes_gcm_decrypt(std::string_view key, std::string_view nonce, std::string_view data,
                                       std::string_view authentication_tag, std::string_view tag_encoding,
                                       std::string_view aad, std::string_view output_encoding,
                                       std::string_view algorithm) {
  const Algorithm* a = find_algorithm(algorithm, true);
  if (a == nullptr) return unsupported();
  if (auto n = check_gcm_nonce(nonce); !n) return std::move(n).error();
  std::string tag;
  std::string_view ciphertext = data;
  // A tag of nothing but white space counts as not given, and the tag is then taken from the end
  // of the data.
  if (!detail::trim(authentication_tag).empty()) {
    VURU_TRY(given, decode_text_input(authentication_tag, tag_encoding, "Authentication Tag"));
    if (given.size() != kGcmTagBytes) return detail::fail("AES-GCM Authentication Tag 必须为 16 字节");
    tag = std::move(given);
  } else {
    // Exactly 16 bytes are accepted and mean an empty ciphertext. Of 40 bytes, the first 24 are
    // ciphertext and the last 16 the tag.
    if (data.size() < kGcmTagBytes) return detail::fail("未单独提供 Tag 时，输入必须包含末尾 16 字节认证标签");
    tag = std::string(data.substr(data.size() - kGcmTagBytes));
    ciphertext = data.substr(0, data.size() - kGcmTagBytes);
  }
  if (auto k = check_gcm_key(*a, key); !k) return std::move(k).error();

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string plaintext(ciphertext.size(), '\0');
  int written = 0, tail = 0;
  // The same order as for encryption, except that the expected tag has to be set before the final
  // call, which does the comparison. The update call has already written unverified plaintext by
  // then, so the buffer must not be used unless the whole chain succeeded.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), a->cipher(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceBytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &written, bytes_of(aad), size_of(aad)) == 1) &&
      EVP_DecryptUpdate(ctx.get(), bytes_of(plaintext), &written, bytes_of(ciphertext), size_of(ciphertext)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plaintext) + written, &tail) == 1;
  if (!ok) return detail::fail(kGcmVerifyFailure);

  VURU_TRY(text, encode_output_bytes(plaintext, output_encoding));
  boost::json::object out;
  out["algorithm"] = algorithm;
  // A constant, because this line is reached only after the tag check passed.
  out["integrity_verified"] = true;
  out["plaintext"] = text;
  return detail::make_output(std::move(text), std::move(out));
}

// Reads the options, decodes the inputs and hands over to one of the four functions. `secondary`
// carries the CBC IV or the GCM nonce; `aad` and the tag options have no effect in CBC mode.
CoreResult<ToolOutput> symmetric_crypto(std::string_view operation, const ToolboxExecuteRequest& request) {
  const boost::json::value& options = request.options;
  const bool is_decrypt = operation == "decrypt";
  const std::string algorithm = detail::option_text(options, "algorithm", "aes_256_gcm");
  // The default follows the direction: text goes in for encryption, and the Base64 that encryption
  // gives by default goes in for decryption.
  const std::string input_encoding = detail::option_text(options, "input_encoding", is_decrypt ? "base64" : "utf8");
  const std::string output_encoding = detail::option_text(options, "output_encoding", "base64");
  const std::string key_encoding = detail::option_text(options, "key_encoding", "utf8");
  const std::string iv_encoding = detail::option_text(options, "iv_encoding", "hex");
  const std::string aad = detail::option_text(options, "aad", "");
  const std::string tag = detail::option_text(options, "authentication_tag", "");
  const std::string tag_encoding = detail::option_text(options, "tag_encoding", "base64");

  // Key and IV are trimmed even as utf8, so a key that starts or ends with white space has to be
  // given as hex or Base64. The data below is not trimmed here, since white space may belong to
  // the message.
  VURU_TRY(key, decode_text_input(detail::trim(request.secret), key_encoding, "AES Key"));
  VURU_TRY(iv, decode_text_input(detail::trim(request.secondary), iv_encoding, "IV / Nonce"));
  VURU_TRY(data, decode_text_input(request.input, input_encoding, "输入内容"));

  const bool is_encrypt = operation == "encrypt";
  // Comes after the decoding, so an unknown operation with a malformed key is reported as a key
  // fault.
  if (!is_encrypt && !is_decrypt) return unsupported();
  if (find_algorithm(algorithm, false) != nullptr)
    return is_encrypt ? aes_cbc_encrypt(key, iv, data, output_encoding, algorithm)
                      : aes_cbc_decrypt(key, iv, data, output_encoding, algorithm);
  if (find_algorithm(algorithm, true) != nullptr)
    return is_encrypt ? aes_gcm_encrypt(key, iv, data, aad, output_encoding, algorithm)
                      : aes_gcm_decrypt(key, iv, data, tag, tag_encoding, aad, output_encoding, algorithm);
  return unsupported();
}

}  // namespace vuru::core::toolbox
