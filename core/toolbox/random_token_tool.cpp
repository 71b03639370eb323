// The random-token tool: URL-safe, hexadecimal, alphanumeric or custom-alphabet tokens.

#include <openssl/rand.h>

#include <algorithm>

#include "core/common/hex.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::uint64_t kMinLength = 8;
constexpr std::uint64_t kMaxLength = 4096;
constexpr std::uint64_t kMaxTokens = 100;
// Leaves out I, O, l, 0 and 1, which are easily confused when read or typed; 57 characters remain.
constexpr std::string_view kAlphanumeric = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

CoreError random_failure() { return CoreError::toolbox("系统安全随机数生成失败"); }

CoreResult<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes reports success with 1 only, so any other result discards the buffer.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    return random_failure();
  return bytes;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// The alphabet must not be empty, as its size is a divisor below. Characters are picked as single
// bytes, and one that occurs twice is twice as likely.
CoreResult<std::string> pick_characters(std::size_t count, std::string_view alphabet) {
  const std::uint64_t size = alphabet.size();
  // Draws below `limit` map evenly onto the alphabet; the rest are drawn again.
  const bool wide = size > 256;
  const std::uint64_t range = wide ? (std::uint64_t{1} << 32) : 256;
  // For 57 characters the limit is 256 - 256 % 57 = 228. Without it the bytes 228 to 255 would
  // make the first 28 characters more likely than the rest.
  const std::uint64_t limit = range - range % size;
  std::string out;
  out.reserve(count);
  std::string pool;
  std::size_t used = 0;
  while (out.size() < count) {
    const std::size_t draw_bytes = wide ? 4 : 1;
    if (used + draw_bytes > pool.size()) {
      // Asks for twice the bytes still needed, so that rejected draws seldom force another refill.
      VURU_TRY(fresh, random_bytes(std::max<std::size_t>(64, (count - out.size()) * draw_bytes * 2)));
      pool = std::move(fresh);
      used = 0;
    }
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < draw_bytes; ++k) value = (value << 8) | static_cast<unsigned char>(pool[used++]);
    if (value >= limit) continue;
    out += alphabet[static_cast<std::size_t>(value % size)];
  }
  return out;
}

CoreResult<ToolOutput> random_tokens(const ToolboxExecuteRequest& request) {
  // The length is that of the token alone; the prefix comes on top.
  const std::uint64_t length =
      std::clamp<std::uint64_t>(detail::option_whole(request.options, "length").value_or(32), kMinLength, kMaxLength);
  const std::uint64_t count =
      std::clamp<std::uint64_t>(detail::option_whole(request.options, "count").value_or(1), 1, kMaxTokens);
  const std::string variant = detail::option_text(request.options, "variant", "url_safe");
  const std::string custom = detail::option_text(request.options, "custom_chars", "");
  const std::string prefix(detail::trim(request.secondary));
  // ASCII is required because picking single bytes would tear multi-byte UTF-8 characters apart.
  if (variant == "custom" && (custom.size() < 2 || !is_ascii(custom)))
    return detail::fail("自定义字符集至少需要两个 ASCII 字符");

  const auto n = static_cast<std::size_t>(length);
  boost::json::array tokens;
  std::string output;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string token;
    if (variant == "hex") {
      // A byte gives two digits, so an odd length rounds up and is cut: 9 digits take 5 bytes, and
      // the tenth is dropped.
      VURU_TRY(bytes, random_bytes((n + 1) / 2));
      token = hex_lower(bytes).substr(0, n);
    } else if (variant == "alphanumeric") {
      VURU_TRY(picked, pick_characters(n, kAlphanumeric));
      token = std::move(picked);
    } else if (variant == "custom") {
      VURU_TRY(picked, pick_characters(n, custom));
      token = std::move(picked);
    } else {
      // Also reached by an unknown variant. Base64 carries six bits per character: 32 characters
      // take 24 bytes, while 10 take 8, which encode to 11 and are cut.
      VURU_TRY(bytes, random_bytes((3 * n + 3) / 4));
      token = base64_encode(bytes, Base64Alphabet::url, false).substr(0, n);
    }
    std::string line = prefix + token;
    if (!output.empty()) output += '\n';
    output += line;
    tokens.emplace_back(std::move(line));
  }
  boost::json::object data;
  data["count"] = count;
  data["tokens"] = std::move(tokens);
  data["variant"] = variant;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
