// The Base64 tool: encode, decode, or decide by itself.

#include "base/hex_digits.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

using detail::fail;

constexpr std::size_t kDumpRowBytes = 16;

}  // namespace

// The strict padded reading is tried first and the unpadded one second, so either spelling decodes
// whatever the caller's padding option says; the error appears when both refuse the trimmed text.
CoreResult<std::string> decode_base64_text(std::string_view input, std::string_view variant) {
  const auto alphabet = variant == "url" ? Base64Alphabet::url : Base64Alphabet::standard;
  const std::string_view text = detail::trim(input);
  if (auto padded = base64_decode(text, alphabet, true)) return std::move(*padded);
  if (auto unpadded = base64_decode(text, alphabet, false)) return std::move(*unpadded);
  return fail("Base64 内容无效或 Padding 不完整");
}

// Each row holds an eight-digit offset, two spaces and up to 16 bytes: "AB" becomes "00000000  41
// 42". Empty input gives an empty string, and no newline follows the last row.
std::string hex_dump_lines(std::string_view bytes) {
  std::string out;
  for (std::size_t row = 0; row < bytes.size(); row += kDumpRowBytes) {
    if (row != 0) out += '\n';
    for (int shift = 28; shift >= 0; shift -= 4) out += kUpperHexDigits[(row >> shift) & 0xF];
    out += ' ';
    for (std::size_t i = row; i < bytes.size() && i < row + kDumpRowBytes; ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      out += ' ';
      append_hex_byte(out, b, kUpperHexDigits);
    }
  }
  return out;
}

CoreResult<ToolOutput> base64_codec(std::string_view operation, const ToolboxExecuteRequest& request) {
  if (operation != "encode" && operation != "decode" && operation != "auto") return fail("Base64 操作模式无效");
  const std::string variant = detail::option_text(request.options, "variant", "standard");
  const bool padding = detail::option_flag(request.options, "padding", true);

  std::string_view chosen = operation;
  // The probe decodes everything and drops the result; the decode branch below then decodes again.
  // Plain text that happens to be valid Base64, such as "abcd", is therefore decoded.
  if (operation == "auto") chosen = decode_base64_text(request.input, variant) ? "decode" : "encode";

  std::string output;
  if (chosen == "encode") {
    const auto alphabet = variant == "url" ? Base64Alphabet::url : Base64Alphabet::standard;
    output = base64_encode(request.input, alphabet, padding);
  } else {
    VURU_TRY(bytes, decode_base64_text(request.input, variant));
    output = is_valid_utf8(bytes) ? std::move(bytes) : hex_dump_lines(bytes);
  }
  boost::json::object data;
  data["operation"] = chosen;
  // Read before the move in the return. It measures the shown text, so one byte FF dumped as hex
  // counts 12.
  data["output_bytes"] = output.size();
  data["padding"] = padding;
  data["variant"] = variant;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
