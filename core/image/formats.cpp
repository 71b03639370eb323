// The format table and the limit checks of image.hpp.

#include <array>
#include <atomic>

#include "core/image/decoders.hpp"

namespace vuru::core::image {
namespace {


struct Signature {
  std::string_view prefix;
  ImageFormat format;
  std::string_view mime;           // empty: no decoder here
  // For example, 0xF0 sets bits 4 to 7, so the four bytes between RIFF and WEBP may hold anything,
  // and 0x0C frees bytes 2 and 3 of the AVIF prefix. With 32 bits, only the first 32 bytes of a
  // prefix can be masked.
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

bool matches(std::string_view bytes, const Signature& signature) {
  const std::string_view prefix = signature.prefix;
  // The loop below indexes `bytes` without a check of its own, so input shorter than the prefix
  // has to leave here.
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((signature.unchecked >> i & 1) == 0 && prefix[i] != bytes[i]) return false;
  return true;
}

// Atomic so that decodes on several threads can count without a lock.
std::atomic<std::uint64_t> pixel_buffers_allocated{0};

// The product of three factors, or nothing when it does not fit 64 bits.
bool product_within(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t bound) noexcept {
  const unsigned __int128 ab = static_cast<unsigned __int128>(a) * b;
  // Once the first product is known to fit 64 bits, multiplying it by a 64-bit factor cannot
  // overflow 128 bits. 2^33 by 2^33 gives 2^66 and is refused here, whatever the third factor or
  // the bound.
  if (ab >> 64 != 0) return false;
  const unsigned __int128 abc = ab * c;
  return abc <= bound;
}

}  // namespace

// Only the leading bytes are compared, so a match says nothing about the rest of the data. A
// format whose row has an empty mime is still reported, with the second field false.
std::optional<SniffedImage> sniff_image(std::string_view bytes) {
  for (const auto& signature : kSignatures) {
    if (matches(bytes, signature))
      return SniffedImage{signature.format, !signature.mime.empty(), signature.mime};
  }
  return std::nullopt;
}

std::optional<ImageSize> read_image_size(ImageFormat format, std::string_view bytes) {
  switch (format) {
    case ImageFormat::png: return detail::png_size(bytes);
    case ImageFormat::jpeg: return detail::jpeg_size(bytes);
    case ImageFormat::gif: return detail::gif_size(bytes);
    case ImageFormat::webp: return detail::webp_size(bytes);
    case ImageFormat::bmp: return detail::bmp_size(bytes);
    case ImageFormat::ico: return detail::ico_size(bytes);
    default: return std::nullopt;
  }
}

// A width or height of zero passes, since the product is then 0; a reader that needs real
// dimensions checks for them itself.
bool within_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) noexcept {
  return product_within(width, height, 1, max_pixels);
}

// The three limits are independent. A run-length coded BMP of 1000 by 1000 reports 1 and 3 bytes
// per pixel, so it counts 1,000,000 pixels, 1,000,000 decoder bytes and 3,000,000 colour bytes.
bool within_decode_limits(const ImageSize& size, const DecodeLimits& limits) noexcept {
  return within_pixel_limit(size.width, size.height, limits.max_pixels) &&
         product_within(size.width, size.height, size.decoder_bytes_per_pixel, limits.max_decoder_bytes) &&
         product_within(size.width, size.height, size.colour_bytes_per_pixel, limits.max_pixel_buffer_bytes);
}

std::optional<GreyImage> decode_grey(ImageFormat format, std::string_view bytes, const DecodeLimits& limits) {
  const auto size = read_image_size(format, bytes);
  // The readers below receive only `max_pixels`, so the two byte limits are enforced here and must
  // be checked before the decode starts.
  if (!size || !within_decode_limits(*size, limits)) return std::nullopt;
  const std::uint64_t max_pixels = limits.max_pixels;
  switch (format) {
    case ImageFormat::png: return detail::png_grey(bytes, max_pixels);
    case ImageFormat::jpeg: return detail::jpeg_grey(bytes, max_pixels);
    case ImageFormat::gif: return detail::gif_grey(bytes, max_pixels);
    case ImageFormat::webp: return detail::webp_grey(bytes, max_pixels);
    case ImageFormat::bmp: return detail::bmp_grey(bytes, max_pixels);
    case ImageFormat::ico: return detail::ico_grey(bytes, max_pixels);
    default: return std::nullopt;
  }
}

std::uint64_t pixel_buffers_allocated_for_test() noexcept { return pixel_buffers_allocated.load(); }

namespace detail {

std::vector<std::uint8_t> allocate_pixels(std::size_t count, std::uint8_t fill) {
  // Counted before the vector is built, so an allocation that throws is counted too.
  pixel_buffers_allocated.fetch_add(1);
  return std::vector<std::uint8_t>(count, fill);
}

std::uint8_t grey_over_white(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha) noexcept {
  // Rec. 601 weights in fixed point (they sum to 1000).
  const std::uint32_t luma = (red * 299 + green * 587 + blue * 114 + 500) / 1000;
  // Alpha must lie in 0 to 255, or the unsigned subtraction wraps. The 127 rounds to nearest. Pure
  // red has luma 76; at alpha 128 that gives (9728 + 32385 + 127) / 255 = 165, and alpha 0 gives
  // 255, plain white.
  return static_cast<std::uint8_t>((luma * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace detail
}  // namespace vuru::core::image
