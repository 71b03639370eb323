// The picture-as-Base64 tool and the picture input it shares with the QR and certificate tools.

#include "core/image/image.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Takes a picture as Base64 text or a data URI, checks that it really is a supported picture of
// bearable size, and returns it as a clean data URI with its type and dimensions. The checks run
// from cheap to costly: byte count, signature, header dimensions, then a full decode. The helpers
// outside the anonymous namespace do single steps of this and return errors ready to show.
constexpr std::string_view kDataUriPrefix = "data:";

}  // namespace

CoreResult<std::string> decode_image_input(std::string_view text) {
  std::string_view rest = detail::trim(text);
  if (rest.size() > 4 && rest.starts_with(kDataUriPrefix)) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return detail::fail("Data URI 缺少 Base64 内容");
    // Everything up to the first comma is dropped unread, so a type declared there has no
    // influence; detect_image_mime judges the bytes instead.
    rest.remove_prefix(comma + 1);
  }
  auto bytes = base64_decode_lenient(rest);
  if (!bytes) return detail::fail("内容不是有效 Base64");
  return std::move(*bytes);
}

CoreResult<std::string> detect_image_mime(std::string_view bytes) {
  const auto sniffed = image::sniff_image(bytes);
  if (!sniffed) return detail::fail("无法识别图片真实格式");
  if (!sniffed->is_supported) return detail::fail("当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO");
  return std::string(sniffed->mime);
}

CoreResult<void> check_pixel_limit(std::uint32_t width, std::uint32_t height) {
  if (!image::within_pixel_limit(width, height, kMaxImagePixels)) return detail::fail("图片像素数量超过安全上限");
  return {};
}

// Success means only that no limit is known to be exceeded: bytes whose format or size cannot be
// read pass too, so a caller must reject those itself.
CoreResult<void> check_decode_limits(std::string_view bytes) {
  const auto sniffed = image::sniff_image(bytes);
  if (!sniffed) return {};
  const auto size = image::read_image_size(sniffed->format, bytes);
  if (!size) return {};
  if (auto limit = check_pixel_limit(size->width, size->height); !limit) return limit;
  if (!image::within_decode_limits(*size, kToolDecodeLimits)) return detail::fail("图片像素数量超过安全上限");
  return {};
}

CoreResult<ToolOutput> image_base64(std::string_view operation, const ToolboxExecuteRequest& request) {
  // The operation affects only this check and the wording of a later error; "encode" also expects
  // Base64 input.
  if (operation != "encode" && operation != "decode" && operation != "inspect")
    return detail::fail("图片 Base64 操作无效");
  VURU_TRY(bytes, decode_image_input(request.input));
  if (bytes.empty()) return detail::fail("图片内容为空");
  // Applies to the decoded bytes; the Base64 text is about a third longer.
  if (bytes.size() > kMaxImageBytes) return detail::fail("图片不能超过 10 MiB");
  VURU_TRY(mime, detect_image_mime(bytes));

  const std::string_view undecodable =
      operation == "encode" ? "无法解码图片，请检查文件内容" : "Base64 内容不是受支持的图片";
  // Dereferenced without a test because detect_image_mime has already recognised these same bytes.
  const auto format = image::sniff_image(bytes)->format;
  // The header's size is checked before anything is decompressed: a small file must not be able to
  // claim gigabytes of pixels.
  const auto size = image::read_image_size(format, bytes);
  // Needed before check_decode_limits, which would let an unreadable size through, and before size
  // is dereferenced below.
  if (!size) return detail::fail(undecodable);
  if (auto limit = check_decode_limits(bytes); !limit) return std::move(limit).error();
  // The pixels are thrown away; decoding serves only as proof that the content is intact enough to
  // read.
  if (!image::decode_grey(format, bytes, kToolDecodeLimits)) return detail::fail(undecodable);

  // Built from the original bytes and the detected type, so JPEG data labelled image/png comes out
  // labelled as JPEG.
  std::string data_uri = "data:" + mime + ";base64," + base64_encode(bytes);
  boost::json::object data;
  data["byte_size"] = bytes.size();
  data["data_uri"] = data_uri;
  data["height"] = size->height;
  data["mime_type"] = mime;
  data["width"] = size->width;
  return detail::make_output(std::move(data_uri), std::move(data));
}

}  // namespace vuru::core::toolbox
