#pragma once
// The per-format readers behind image.hpp (private to this folder). Each `_size` reads the header
// only; each `_grey` decodes the whole picture, refusing one above `max_pixels`, and one whose data
// is too short for the pixels its header claims, before it allocates. Where a format has a floor
// of its own (rows stored as they are, a bit per JPEG block or WebP macroblock, deflate's and LZW's
// best ratio, two bytes per BMP run) that is the bound; where it has none (a lossless WebP, an
// arithmetic-coded JPEG, an animation's canvas around its first frame) kMaxPixelsPerCodedByte is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/image/image.hpp"

namespace vuru::core::image::detail {

std::optional<ImageSize> png_size(std::string_view bytes);
std::optional<GreyImage> png_grey(std::string_view bytes, std::uint64_t max_pixels);
std::optional<ImageSize> jpeg_size(std::string_view bytes);
std::optional<GreyImage> jpeg_grey(std::string_view bytes, std::uint64_t max_pixels);
std::optional<ImageSize> gif_size(std::string_view bytes);
std::optional<GreyImage> gif_grey(std::string_view bytes, std::uint64_t max_pixels);
std::optional<ImageSize> webp_size(std::string_view bytes);
std::optional<GreyImage> webp_grey(std::string_view bytes, std::uint64_t max_pixels);
std::optional<ImageSize> bmp_size(std::string_view bytes);
std::optional<GreyImage> bmp_grey(std::string_view bytes, std::uint64_t max_pixels);
// A BMP with run-length coded rows; nothing for any other BMP (stb_image reads those).
std::optional<ImageSize> rle_bmp_size(std::string_view bytes);
std::optional<GreyImage> rle_bmp_grey(std::string_view bytes, std::uint64_t max_pixels);
std::optional<ImageSize> ico_size(std::string_view bytes);
std::optional<GreyImage> ico_grey(std::string_view bytes, std::uint64_t max_pixels);

// Little-endian numbers at `at`; the caller has checked that the bytes are there.
inline std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
inline std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The most pixels one byte of coded data may stand for where the format sets no bound: libwebp's
// encoder writes a flat lossless picture at about 26,000 pixels a byte, the densest seen. A few
// bytes that claim more are refused before anything is allocated.
inline constexpr std::uint64_t kMaxPixelsPerCodedByte = 65536;
inline bool coded_bytes_can_fill(std::uint64_t width, std::uint64_t height, std::uint64_t coded_bytes) noexcept {
  return within_pixel_limit(width, height, coded_bytes * kMaxPixelsPerCodedByte);
}

// A pixel buffer of `count` bytes set to `fill`; counted for pixel_buffers_allocated_for_test.
std::vector<std::uint8_t> allocate_pixels(std::size_t count, std::uint8_t fill = 0);

// A grey level for a colour with alpha laid over white.
std::uint8_t grey_over_white(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha) noexcept;

}  // namespace vuru::core::image::detail
