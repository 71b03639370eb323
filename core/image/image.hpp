#pragma once
// Picture reading shared by the toolbox's picture tools and the avatar checks: the format by its
// leading bytes, the size and colour type from the header alone, and a full decode to 8-bit grey
// under limits the caller chooses.
//
// The header is read before anything is decompressed, so a caller can refuse a picture above its
// limits first; decode_grey also refuses such a picture itself, before any pixel buffer exists.
// Transparent pixels are laid over white. None of these functions throws or keeps state apart
// from a counter for tests; all may run on any thread.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace vuru::core::image {

enum class ImageFormat { png, jpeg, gif, webp, bmp, ico, tiff, dds, radiance_hdr, avif, openexr, qoi, pnm, farbfeld };

struct SniffedImage {
  ImageFormat format = ImageFormat::png;
  bool is_supported = false;  // one of the six formats with a decoder here
  std::string_view mime;      // for the supported ones
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The bytes per pixel the decoder holds at once for this picture: 1 where it decodes straight to
  // grey, more where it first builds colour planes or coefficient arrays of the whole picture.
  std::uint32_t decoder_bytes_per_pixel = 1;
  // The bytes per pixel of the picture's own colour type (RGBA at 8 bits: 4, grey at 16 bits: 2).
  std::uint32_t colour_bytes_per_pixel = 4;
};

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// What a decode may cost. Each bound is checked on the header, before any pixel is decoded.
struct DecodeLimits {
  std::uint64_t max_pixels = kNoLimit;  // width × height
  // width × height × decoder_bytes_per_pixel: what the decoder holds at once.
  std::uint64_t max_decoder_bytes = kNoLimit;
  // width × height × colour_bytes_per_pixel: the picture's pixel buffer in its own colour type.
  std::uint64_t max_pixel_buffer_bytes = kNoLimit;
};

struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // row by row from the top, width bytes each
};

// The first signature that matches the leading bytes, or nothing.
std::optional<SniffedImage> sniff_image(std::string_view bytes);

// The picture's size and colour type from its header; nothing when the header is unreadable or the
// format has no decoder here.
std::optional<ImageSize> read_image_size(ImageFormat format, std::string_view bytes);

// Whether width × height stays within `max_pixels` (computed without wrapping).
bool within_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) noexcept;
// Whether every bound of `limits` holds for the picture.
bool within_decode_limits(const ImageSize& size, const DecodeLimits& limits) noexcept;

// The whole picture (the first frame of an animation, the largest image of an icon) as grey;
// nothing when its header is unreadable, it exceeds `limits`, or it does not decode. A BMP, ICO,
// PNG or JPEG whose data is too short for the rows its header claims, and a WebP whose frame is cut
// short, is refused before any pixel buffer exists.
std::optional<GreyImage> decode_grey(ImageFormat format, std::string_view bytes, const DecodeLimits& limits);

// How many pixel buffers the decoders have allocated in this process.
std::uint64_t pixel_buffers_allocated_for_test() noexcept;

}  // namespace vuru::core::image
