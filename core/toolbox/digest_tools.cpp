// The hash tool (five digests of one input) and the HMAC tool.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "core/common/hex.hpp"
#include "core/common/text.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

using detail::fail;

// Turns request bytes into digests and renders them as text. The hash path first settles what the
// bytes are, either the input as given or hex text decoded by hex_input, then runs the same bytes
// through each row of a table. The HMAC path picks one algorithm and keys it with the request's
// secret. Both end in format_digest, so they share the same output formats, and no state is kept
// between calls.
constexpr std::string_view kHashWarning = "MD5 与 SHA-1 只适用于兼容和普通校验场景";

// An unrecognised format falls through to lower-case hex instead of failing.
std::string format_digest(std::string_view bytes, std::string_view format) {
  if (format == "hex_upper") return hex_upper(bytes);
  if (format == "base64") return base64_encode(bytes, Base64Alphabet::standard, true);
  return hex_lower(bytes);
}

// Returns raw bytes, not text. The buffer fits the largest digest, and length cuts it to the real
// size, for example 16 bytes for MD5.
std::string digest(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  // Cannot fail for the built-in digests short of exhausted memory.
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Whitespace is dropped wherever it stands, so "4a 6F" and "4 a6f" both give the bytes 0x4A 0x6F.
// Blank input gives no bytes and no error, and the caller then hashes an empty message.
CoreResult<std::string> hex_input(std::string_view input) {
  std::string compact;
  for (char c : detail::trim(input))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact += c;
  // The loop below reads compact[i + 1] without a bounds check and relies on this even length.
  if (compact.size() % 2 != 0) return fail("Hex 输入必须包含偶数个字符");
  std::string bytes;
  bytes.reserve(compact.size() / 2);
  for (std::size_t i = 0; i < compact.size(); i += 2) {
    const int high = hex_digit_value(compact[i]);
    const int low = hex_digit_value(compact[i + 1]);
    if (high < 0 || low < 0) return fail("Hex 输入包含非法字符");
    // For "4a" this is 4 * 16 + 10 = 74, the byte 0x4A.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace

CoreResult<ToolOutput> hash_digest(const ToolboxExecuteRequest& request) {
  std::string bytes;
  if (detail::option_text(request.options, "charset", "utf8") == "hex") {
    VURU_TRY(decoded, hex_input(request.input));
    bytes = std::move(decoded);
  } else {
    bytes = request.input;
  }
  const std::string format = detail::option_text(request.options, "output_format", "hex_lower");
  struct Row {
    std::string_view label;
    std::string_view key;
    const EVP_MD* md;
  };
  // The row order is the line order of the text output.
  const std::array<Row, 5> rows = {Row{"SHA-256", "sha256", EVP_sha256()}, Row{"SHA-512", "sha512", EVP_sha512()},
                                   Row{"SHA-384", "sha384", EVP_sha384()}, Row{"SHA-1", "sha1", EVP_sha1()},
                                   Row{"MD5", "md5", EVP_md5()}};
  boost::json::object data;
  std::string output;
  for (const auto& row : rows) {
    std::string text = format_digest(digest(row.md, bytes), format);
    if (!output.empty()) output += '\n';
    output.append(row.label).append("\t").append(text);
    // The move must come after the append above, which still reads text.
    data[row.key] = std::move(text);
  }
  return detail::make_output(std::move(output), std::move(data), {std::string(kHashWarning)});
}

CoreResult<ToolOutput> hmac_digest(const ToolboxExecuteRequest& request) {
  if (request.secret.empty()) return fail("请输入 HMAC 密钥");
  const std::string algorithm = detail::option_text(request.options, "algorithm", "sha256");
  // The match is exact, and narrower than the hash tool's table: "md5" and "sha1" end as nullptr
  // and are refused.
  const EVP_MD* md = algorithm == "sha256" ? EVP_sha256()
                     : algorithm == "sha384" ? EVP_sha384()
                     : algorithm == "sha512" ? EVP_sha512()
                                             : nullptr;
  if (md == nullptr) return fail("不支持的 HMAC 算法");
  const std::string format = detail::option_text(request.options, "output_format", "hex_lower");

  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  // The secret is used as its raw bytes; a key written in hex is not decoded.
  if (HMAC(md, request.secret.data(), static_cast<int>(request.secret.size()),
           reinterpret_cast<const unsigned char*>(request.input.data()), request.input.size(), mac.data(),
           &length) == nullptr) {
    return fail("HMAC 计算失败");
  }
  // Only the first length bytes of mac are the result: 32 for SHA-256, which makes 64 hex
  // characters.
  std::string result = format_digest(std::string_view(reinterpret_cast<const char*>(mac.data()), length), format);
  boost::json::object data;
  data["algorithm"] = algorithm;
  data["output_format"] = format;
  // A copy, because result itself is moved into the output below.
  data["result"] = result;
  return detail::make_output(std::move(result), std::move(data));
}

}  // namespace vuru::core::toolbox
