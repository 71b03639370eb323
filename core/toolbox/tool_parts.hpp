#pragma once
// The building blocks of the crypto, media and generator tools that have a contract of their own:
// the picture reader and limits, the QR helpers, the byte encodings of the AES tool and the AES
// modes, the digests of the webhook tool, the RSA JWK, the schema builders, the mock-data generator,
// the certificate time form and the extractor's matcher. Everything else of a tool is private to
// its files.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/image/image.hpp"
#include "core/toolbox/toolbox.hpp"

namespace vuru::core::toolbox {

// ---- pictures ----

inline constexpr std::size_t kMaxImageBytes = 10 * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;
// The most bytes a picture tool's decode may hold (width × height × the decoder's bytes per pixel).
// It keeps a small file from costing hundreds of megabytes while still under the pixel limit.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 128ull * 1024 * 1024;
inline constexpr image::DecodeLimits kToolDecodeLimits{kMaxImagePixels, kMaxDecodedImageBytes};

// Base64 (standard alphabet, canonically padded or unpadded) after trimming, behind an optional
// "data:...," header. Fails with "Data URI 缺少 Base64 内容" or "内容不是有效 Base64".
CoreResult<std::string> decode_image_input(std::string_view text);
// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp" or "image/x-icon" by the leading
// bytes; "无法识别图片真实格式", or "当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO" for a known other format.
CoreResult<std::string> detect_image_mime(std::string_view bytes);
// Fails with "图片像素数量超过安全上限" when width × height exceeds kMaxImagePixels.
CoreResult<void> check_pixel_limit(std::uint32_t width, std::uint32_t height);
// check_pixel_limit, and the same failure when decoding would hold more than the decoded-byte
// limit (width × height × the decoder's bytes per pixel).
CoreResult<void> check_decode_limits(std::string_view bytes);

// ---- QR codes ----

enum class QrContentType { url, json_or_text, deep_link, text };
std::string_view to_string(QrContentType type) noexcept;

// The colour itself when it is "#" and six hexadecimal digits, else "二维码颜色必须是六位 Hex 颜色".
CoreResult<std::string> validate_qr_color(std::string_view color);
QrContentType classify_qr_content(std::string_view text) noexcept;

// ---- byte encodings and AES ----

// `encoding` is "utf8", "hex" or "base64"; `label` names the value in the messages
// ("{label} 编码类型无效", "{label} 不是有效 Base64", "{label} Hex 长度必须为偶数", "{label} 包含非法 Hex 字符").
CoreResult<std::string> decode_text_input(std::string_view text, std::string_view encoding, std::string_view label);
// "base64" (padded), "hex" (lower case) or "utf8" (valid UTF-8 only); else "输出编码类型无效".
CoreResult<std::string> encode_output_bytes(std::string_view bytes, std::string_view encoding);

// The AES modes of the symmetric tool; `algorithm` is one of aes_128_cbc, aes_192_cbc, aes_256_cbc
// (CBC) or aes_128_gcm, aes_256_gcm (GCM) and fixes the key size. Results as the tool returns them.
CoreResult<ToolOutput> aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data,
                                       std::string_view output_encoding, std::string_view algorithm);
CoreResult<ToolOutput> aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data,
                                       std::string_view output_encoding, std::string_view algorithm);
CoreResult<ToolOutput> aes_gcm_encrypt(std::string_view key, std::string_view nonce, std::string_view data,
                                       std::string_view aad, std::string_view output_encoding,
                                       std::string_view algorithm);
CoreResult<ToolOutput> aes_gcm_decrypt(std::string_view key, std::string_view nonce, std::string_view data,
                                       std::string_view authentication_tag, std::string_view tag_encoding,
                                       std::string_view aad, std::string_view output_encoding,
                                       std::string_view algorithm);

// ---- digests ----

std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string sha1_hex(std::string_view bytes);

// ---- RSA ----

// {"alg":"RS256","e":...,"kty":"RSA","n":...,"use":"sig"} from the big-endian bytes of the modulus
// and the public exponent (leading zero bytes are dropped), URL-safe Base64 without padding.
boost::json::value rsa_public_jwk(std::string_view modulus, std::string_view exponent);

// ---- JSON Schema ----

// The draft-07 schema of a JSON sample; `strict` closes every object with additionalProperties false.
boost::json::value infer_json_schema(const boost::json::value& sample, bool strict);
// The strict-output findings of a schema node at `path` ("$" for the root), in visiting order.
std::vector<std::string> collect_strict_issues(const boost::json::value& schema, std::string_view path);
// The object schema of one TypeScript interface; skipped members add a note to `notes`.
CoreResult<boost::json::value> typescript_interface_to_schema(std::string_view text, std::vector<std::string>& notes);
// The schema of one TypeScript type text.
CoreResult<boost::json::value> typescript_type_to_schema(std::string_view type_text);

// ---- mock data ----

// One ChaCha block: the 16 input words after `double_rounds` double rounds, added to the input.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input, int double_rounds) noexcept;

// The mock-data tool's seeded generator: the seed expanded into a 256-bit key by PCG32, then the
// 12-round ChaCha keystream of that key (64-bit block counter from 0, nonce 0) as 32-bit words.
class MockRng {
 public:
  explicit MockRng(std::uint64_t seed) noexcept;

  std::uint32_t next_u32() noexcept;
  std::uint64_t next_u64() noexcept;  // two words, the first the low half
  // Uniform in [low, high) by widening multiplication with rejection; needs low < high.
  std::uint32_t uniform_u32(std::uint32_t low, std::uint32_t high) noexcept;
  std::uint64_t uniform_u64(std::uint64_t low, std::uint64_t high) noexcept;
  // Uniform in [low, high) from 52 random mantissa bits; needs low < high and a finite width.
  double uniform_double(double low, double high) noexcept;

 private:
  void refill() noexcept;

  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 16> block_{};
  std::size_t next_word_ = 16;
};

// The value a template value gives for item `index`.
CoreResult<boost::json::value> mock_value(const boost::json::value& template_value, MockRng& rng, std::size_t index);
// mock_value of every element, in order; the first error ends it.
CoreResult<boost::json::array> collect_mock_values(const boost::json::array& template_values, MockRng& rng,
                                                   std::size_t index);

// ---- certificates ----

// RFC 3339 UTC ("YYYY-MM-DDTHH:MM:SSZ") for years 0000 to 9999, else the decimal seconds.
std::string format_unix_seconds(std::int64_t seconds);

// ---- text extraction ----

// Calls `on_value` with the text of group `group` of each successive non-overlapping match of
// `pattern` in `text`, left to right; a match in which the group took no part gives nothing, an
// empty match an empty value. The pattern is compiled anew. Fails with "提取正则无效：" and the
// engine's description.
CoreResult<void> regex_extract(std::string_view text, std::string_view pattern, int group,
                               const std::function<void(std::string_view)>& on_value);

}  // namespace vuru::core::toolbox
