// The QR code tool: a text to an SVG symbol (libqrencode), a picture to the texts of its codes (ZXing).

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <qrencode.h>

#include <memory>

#include "core/image/image.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::uint64_t kDefaultSize = 320;
constexpr std::uint64_t kMinSize = 128;
constexpr std::uint64_t kMaxSize = 1024;
// Empty modules left on each side of the symbol; readers need this margin to tell it from its
// surroundings.
constexpr std::uint32_t kQuietZoneModules = 4;

// Pairs the library's constant with the letter reported back, so the reply names the level really
// used, not the text asked for.
struct Level {
  QRecLevel level;
  std::string_view letter;
};

// Case does not matter, and an unknown value falls back to M instead of failing.
Level read_level(const boost::json::value& options) {
  const std::string text = ascii_upper(detail::option_text(options, "error_correction", "M"));
  if (text == "L") return {QR_ECLEVEL_L, "L"};
  if (text == "Q") return {QR_ECLEVEL_Q, "Q"};
  if (text == "H") return {QR_ECLEVEL_H, "H"};
  return {QR_ECLEVEL_M, "M"};
}

// The symbol is allocated by libqrencode and has to be released by its own function, not by
// delete.
struct QrcodeDeleter {
  void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};
using Symbol = std::unique_ptr<QRcode, QrcodeDeleter>;

// Version 0 lets the library pick the smallest symbol that holds the text, and the final 1 keeps
// lower-case letters as they are. The result is null when encoding fails, which generate reports.
Symbol encode_symbol(const std::string& text, QRecLevel level) {
  // The string form lets the encoder pick numeric and alphanumeric segments; it cannot carry NUL.
  if (text.find('\0') == std::string::npos)
    return Symbol(QRcode_encodeString(text.c_str(), 0, level, QR_MODE_8, 1));
  // This form takes an explicit length, so a NUL inside the text survives; everything is then
  // stored as 8-bit data.
  return Symbol(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                  level));
}

std::string render_svg(const QRcode& symbol, std::uint64_t size, std::string_view foreground,
                       std::string_view background) {
  const auto modules = static_cast<std::uint64_t>(symbol.width);
  const std::uint64_t side_modules = modules + 2 * kQuietZoneModules;
  // Rounds up to whole pixels per module, so the picture may be larger than asked. A symbol of 21
  // modules has 29 with its margins; size 320 gives (320 + 28) / 29 = 12 pixels each and a width
  // of 348.
  const std::uint64_t unit = std::max<std::uint64_t>(1, (size + side_modules - 1) / side_modules);
  const std::string w = std::to_string(side_modules * unit);
  const std::string u = std::to_string(unit);
  std::string svg = R"(<?xml version="1.0" standalone="yes"?>)";
  svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + w + R"(" height=")" + w +
         R"(" viewBox="0 0 )" + w + " " + w + R"(" shape-rendering="crispEdges">)";
  // Both colours go into the markup unescaped, so callers must pass values that validate_qr_color
  // has accepted, as generate does.
  svg += R"(<rect x="0" y="0" width=")" + w + R"(" height=")" + w + R"(" fill=")" + std::string(background) + R"("/>)";
  svg += R"(<path fill=")" + std::string(foreground) + R"(" d=")";
  for (std::uint64_t row = 0; row < modules; ++row) {
    for (std::uint64_t col = 0; col < modules; ++col) {
      // Bit 0 of each module byte marks a dark module.
      if ((symbol.data[row * modules + col] & 1) == 0) continue;
      const std::string x = std::to_string((col + kQuietZoneModules) * unit);
      const std::string y = std::to_string((row + kQuietZoneModules) * unit);
      // Each dark module is a square of its own within one shared path. At row 0, column 0 with a
      // unit of 12 it is "M48 48h12v12H48V48", the 48 being the four margin modules.
      svg += "M" + x + " " + y + "h" + u + "v" + u + "H" + x + "V" + y;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

CoreResult<ToolOutput> generate(const ToolboxExecuteRequest& request) {
  if (request.input.empty()) return detail::fail("请输入二维码文本");
  const Level level = read_level(request.options);
  std::uint64_t size = detail::option_whole(request.options, "size").value_or(kDefaultSize);
  // A size out of range is pulled to the nearest limit, not refused.
  size = std::clamp(size, kMinSize, kMaxSize);
  VURU_TRY(foreground, validate_qr_color(detail::option_text(request.options, "foreground", "#111827")));
  VURU_TRY(background, validate_qr_color(detail::option_text(request.options, "background", "#ffffff")));

  const Symbol symbol = encode_symbol(request.input, level.level);
  if (!symbol) return detail::fail("二维码文本过长，无法使用当前容错率编码");
  std::string svg = render_svg(*symbol, size, foreground, background);
  std::string uri = "data:image/svg+xml;base64," + base64_encode(svg);

  boost::json::object data;
  data["content"] = request.input;
  data["error_correction"] = level.letter;
  data["image_data_uri"] = uri;
  // The clamped request, not the drawn width: a 21-module symbol at the default reports 320 while
  // its SVG is 348 wide.
  data["size"] = size;
  data["svg"] = std::move(svg);
  return detail::make_output(std::move(uri), std::move(data));
}

// One unreadable code fails the whole picture, even if others were read. A picture without codes
// gives an empty list, which decode turns into an error.
CoreResult<std::vector<std::string>> read_codes(const image::GreyImage& image) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  // Codes that were found but did not decode come back too, so that they fail the call.
  hints.setReturnErrors(true);
  // The view borrows the pixels without copying and is given no row stride, so rows must be packed
  // at one byte per pixel.
  const ZXing::ImageView view(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                              ZXing::ImageFormat::Lum);
  ZXing::Results results;
  try {
    results = ZXing::ReadBarcodes(view, hints);
  } catch (const std::exception&) {
    return detail::fail("二维码图片无法解码");
  }
  std::vector<std::string> texts;
  for (const ZXing::Result& result : results) {
    // Format errors are told apart first, since the general test below would also catch them and
    // give the other message.
    if (result.error().type() == ZXing::Error::Type::Format) return detail::fail("检测到二维码区域，但无法提取结构");
    if (result.error()) return detail::fail("二维码内容校验失败");
    // The raw payload is taken, not the library's converted text, so no guess at a character set
    // comes in; the bytes must then be UTF-8 as they stand.
    const ZXing::ByteArray& payload = result.bytes();
    std::string text(payload.begin(), payload.end());
    if (!is_valid_utf8(text)) return detail::fail("二维码内容不是 UTF-8 文本");
    texts.push_back(std::move(text));
  }
  return texts;
}

// The checks go from cheap to costly: byte count, signature, header dimensions, and only then the
// pixels.
CoreResult<ToolOutput> decode(const ToolboxExecuteRequest& request) {
  VURU_TRY(bytes, decode_image_input(request.input));
  if (bytes.empty()) return detail::fail("图片内容为空");
  if (bytes.size() > kMaxImageBytes) return detail::fail("图片不能超过 10 MiB");
  const auto sniffed = image::sniff_image(bytes);
  if (!sniffed || !sniffed->is_supported) return detail::fail("二维码图片无法解码");
  // The pixel limit is checked on the header before decoding, which also bounds the decoder.
  const auto size = image::read_image_size(sniffed->format, bytes);
  if (!size) return detail::fail("二维码图片无法解码");
  if (auto limit = check_decode_limits(bytes); !limit) return std::move(limit).error();
  const auto picture = image::decode_grey(sniffed->format, bytes, kToolDecodeLimits);
  if (!picture) return detail::fail("二维码图片无法解码");

  VURU_TRY(texts, read_codes(*picture));
  if (texts.empty()) return detail::fail("图片中没有识别到二维码");
  boost::json::array all;
  for (const auto& text : texts) all.emplace_back(text);
  boost::json::object data;
  data["all_contents"] = std::move(all);
  // The first code alone gives the content and its type; it exists because the empty case has
  // already returned. The others appear only in all_contents.
  data["content"] = texts.front();
  data["content_type"] = to_string(classify_qr_content(texts.front()));
  return detail::make_output(texts.front(), std::move(data));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string_view to_string(QrContentType type) noexcept {
  switch (type) {
    case QrContentType::url: return "url";
    case QrContentType::json_or_text: return "json_or_text";
    case QrContentType::deep_link: return "deep_link";
    case QrContentType::text: return "text";
  }
  // Reached only by a value outside the enumerators.
  return "text";
}

CoreResult<std::string> validate_qr_color(std::string_view color) {
  // The length is tested first, so an empty string is never indexed. Short forms such as "#fff"
  // and names such as "red" are refused.
  bool valid = color.size() == 7 && color[0] == '#';
  for (std::size_t i = 1; valid && i < color.size(); ++i) valid = is_hex_digit(color[i]);
  if (!valid) return detail::fail("二维码颜色必须是六位 Hex 颜色");
  return std::string(color);
}

QrContentType classify_qr_content(std::string_view text) noexcept {
  if (text.starts_with("http://") || text.starts_with("https://")) return QrContentType::url;
  if (!text.empty() && (text[0] == '{' || text[0] == '[')) return QrContentType::json_or_text;
  if (text.find("://") != std::string_view::npos) return QrContentType::deep_link;
  return QrContentType::text;
}

CoreResult<ToolOutput> qr_code(std::string_view operation, const ToolboxExecuteRequest& request) {
  if (operation == "generate") return generate(request);
  if (operation == "decode") return decode(request);
  return detail::fail("二维码操作无效");
}

}  // namespace vuru::core::toolbox
