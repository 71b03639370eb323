#pragma once
// Picture decoding for the picture and QR tools (private to this folder): the format by its leading
// bytes, the size from the header alone, and the whole picture as 8-bit grey.
//
// The size is read before anything is decompressed so that callers can refuse a picture above the
// pixel limit or the decoded-byte limit first; decode_grey also refuses such a picture itself. Transparent pixels are laid
// over white. None of these functions throws or keeps state.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vuru::core::toolbox::detail {

enum class ImageFormat { png, jpeg, gif, webp, bmp, ico, tiff, dds, radiance_hdr, avif, openexr, qoi, pnm, farbfeld };

struct SniffedImage {
  ImageFormat format = ImageFormat::png;
  bool is_supported = false;  // one of the six formats with a decoder
  std::string_view mime;      // for the supported ones
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The bytes per pixel the decoder holds at once for this picture: 1 where it decodes straight to
  // grey, more where it first builds colour planes or coefficient arrays of the whole picture.
  std::uint32_t decoder_bytes_per_pixel = 1;
};

// The most bytes a decode may hold (width × height × decoder_bytes_per_pixel). It keeps a small file
// from costing hundreds of megabytes while still under the pixel limit.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 128ull * 1024 * 1024;

struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // row by row from the top, width bytes each
};

// The first signature that matches the leading bytes, or nothing.
std::optional<SniffedImage> sniff_image(std::string_view bytes);

// The picture's width and height from its header; nothing when the header is unreadable or the
// format has no decoder here.
std::optional<ImageSize> read_image_size(ImageFormat format, std::string_view bytes);
// The whole picture (the first frame of an animation, the largest image of an icon) as grey;
// nothing when it does not decode or exceeds the pixel limit.
std::optional<GreyImage> decode_grey(ImageFormat format, std::string_view bytes);

// ---- one pair per format ----

std::optional<ImageSize> png_size(std::string_view bytes);
std::optional<GreyImage> png_grey(std::string_view bytes);
std::optional<ImageSize> jpeg_size(std::string_view bytes);
std::optional<GreyImage> jpeg_grey(std::string_view bytes);
std::optional<ImageSize> gif_size(std::string_view bytes);
std::optional<GreyImage> gif_grey(std::string_view bytes);
std::optional<ImageSize> webp_size(std::string_view bytes);
std::optional<GreyImage> webp_grey(std::string_view bytes);
std::optional<ImageSize> bmp_size(std::string_view bytes);
std::optional<GreyImage> bmp_grey(std::string_view bytes);
std::optional<ImageSize> ico_size(std::string_view bytes);
std::optional<GreyImage> ico_grey(std::string_view bytes);

// Whether width × height stays within the pixel limit (computed in 64 bits).
bool within_pixel_limit(std::uint64_t width, std::uint64_t height) noexcept;
// Whether the pixel limit and kMaxDecodedImageBytes both hold for the picture.
bool within_decode_limits(const ImageSize& size) noexcept;
// A grey level for a colour with alpha laid over white.
std::uint8_t grey_over_white(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha) noexcept;

}  // namespace vuru::core::toolbox::detail
