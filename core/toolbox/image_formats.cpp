/*
 * Recognises a picture by its leading bytes and hands it to the reader of that format. A caller
 * takes the format from the signature table and passes it with the same bytes to the size or grey
 * function, which switch to the per-format pair. The grey path reads the size again and applies
 * both limits before a decoder runs, so it does not depend on the caller having checked. The table
 * knows more formats than the switches do; for the rest both functions return nothing.
 */
#include <array>

#include "core/toolbox/image_decode.hpp"
#include "core/toolbox/tool_parts.hpp"

namespace vuru::core::toolbox::detail {
namespace {

struct Signature {
  // Written as an sv literal because several prefixes hold zero bytes: the literal keeps the full
  // length, where a plain C string would end at the first zero.
  std::string_view prefix;
  ImageFormat format;
  std::string_view mime;           // empty: no decoder here
  std::uint32_t unchecked = 0;     // bit i set: byte i of the prefix is not compared
};

using namespace std::string_view_literals;

// In the order they are tried; the first match decides.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n"sv, ImageFormat::png, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, ImageFormat::jpeg, "image/jpeg"},
    Signature{"GIF89a"sv, ImageFormat::gif, "image/gif"},
    Signature{"GIF87a"sv, ImageFormat::gif, "image/gif"},
    Signature{"RIFF\0\0\0\0WEBP"sv, ImageFormat::webp, "image/webp", 0xF0},
    Signature{"MM\x00\x2A"sv, ImageFormat::tiff, ""},
    Signature{"II\x2A\x00"sv, ImageFormat::tiff, ""},
    Signature{"DDS "sv, ImageFormat::dds, ""},
    Signature{"BM"sv, ImageFormat::bmp, "image/bmp"},
    Signature{"\x00\x00\x01\x00"sv, ImageFormat::ico, "image/x-icon"},
    Signature{"#?RADIANCE"sv, ImageFormat::radiance_hdr, ""},
    Signature{"\x00\x00\0\0ftypavif"sv, ImageFormat::avif, "", 0x0C},
    Signature{"\x76\x2F\x31\x01"sv, ImageFormat::openexr, ""},
    Signature{"qoif"sv, ImageFormat::qoi, ""},
    Signature{"P1"sv, ImageFormat::pnm, ""},
    Signature{"P2"sv, ImageFormat::pnm, ""},
    Signature{"P3"sv, ImageFormat::pnm, ""},
    Signature{"P4"sv, ImageFormat::pnm, ""},
    Signature{"P5"sv, ImageFormat::pnm, ""},
    Signature{"P6"sv, ImageFormat::pnm, ""},
    Signature{"P7"sv, ImageFormat::pnm, ""},
    Signature{"farbfeld"sv, ImageFormat::farbfeld, ""},
};

// The mask skips bytes that vary from file to file: 0xF0 has bits 4 to 7 set, so the four bytes
// between "RIFF" and "WEBP" may hold anything. It has 32 bits, so a prefix may not be longer than
// 32 bytes.
bool matches(std::string_view bytes, const Signature& signature) {
  const std::string_view prefix = signature.prefix;
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((signature.unchecked >> i & 1) == 0 && prefix[i] != bytes[i]) return false;
  return true;
}

}  // namespace

std::optional<SniffedImage> sniff_image(std::string_view bytes) {
  for (const auto& signature : kSignatures) {
    if (matches(bytes, signature))
      return SniffedImage{signature.format, !signature.mime.empty(), signature.mime};
  }
  return std::nullopt;
}

std::optional<ImageSize> read_image_size(ImageFormat format, std::string_view bytes) {
  switch (format) {
    case ImageFormat::png: return png_size(bytes);
    case ImageFormat::jpeg: return jpeg_size(bytes);
    case ImageFormat::gif: return gif_size(bytes);
    case ImageFormat::webp: return webp_size(bytes);
    case ImageFormat::bmp: return bmp_size(bytes);
    case ImageFormat::ico: return ico_size(bytes);
    default: return std::nullopt;
  }
}

std::optional<GreyImage> decode_grey(ImageFormat format, std::string_view bytes) {
  const auto size = read_image_size(format, bytes);
  // An unreadable header stops here too, so a format without a decoder never gets as far as the
  // second switch.
  if (!size || !within_decode_limits(*size)) return std::nullopt;
  switch (format) {
    case ImageFormat::png: return png_grey(bytes);
    case ImageFormat::jpeg: return jpeg_grey(bytes);
    case ImageFormat::gif: return gif_grey(bytes);
    case ImageFormat::webp: return webp_grey(bytes);
    case ImageFormat::bmp: return bmp_grey(bytes);
    case ImageFormat::ico: return ico_grey(bytes);
    default: return std::nullopt;
  }
}

bool within_pixel_limit(std::uint64_t width, std::uint64_t height) noexcept {
  // Both factors fit 32 bits, so the product cannot wrap.
  return width <= 0xFFFFFFFFull && height <= 0xFFFFFFFFull && width * height <= kMaxImagePixels;
}

// Which limit binds depends on the decoder: at 4 bytes per pixel the byte limit of 134217728
// allows 33554432 pixels, fewer than the pixel limit does, while at 1 byte the pixel limit is
// reached first.
bool within_decode_limits(const ImageSize& size) noexcept {
  if (!within_pixel_limit(size.width, size.height)) return false;
  // At most 40 M pixels times a small count: no wrap in 64 bits.
  return std::uint64_t{size.width} * size.height * size.decoder_bytes_per_pixel <= kMaxDecodedImageBytes;
}

// All four arguments must be 0 to 255; a larger alpha would wrap 255 - alpha.
std::uint8_t grey_over_white(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha) noexcept {
  // Rec. 601 weights in fixed point (they sum to 1000).
  const std::uint32_t luma = (red * 299 + green * 587 + blue * 114 + 500) / 1000;
  // The 127 rounds to the nearest level. Pure red at alpha 128 has luma 76, and (76 * 128 + 255 *
  // 127 + 127) / 255 gives 165.
  return static_cast<std::uint8_t>((luma * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace vuru::core::toolbox::detail
