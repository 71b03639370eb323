// WebP through libwebp: the bitstream features give the size; decoding to luma and alpha planes
// gives grey without a full colour buffer. Animated files are not decoded.

#include <webp/decode.h>

#include <algorithm>
#include <optional>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

// Frees the decoder's output buffers however decoding ended.
class DecodedPlanes {
 public:
  explicit DecodedPlanes(WebPDecoderConfig& config) : config_(config) {}
  ~DecodedPlanes() { WebPFreeDecBuffer(&config_.output); }
  DecodedPlanes(const DecodedPlanes&) = delete;
  DecodedPlanes& operator=(const DecodedPlanes&) = delete;

 private:
  WebPDecoderConfig& config_;
};

// Rescales limited-range luma (16 to 235) to full range.
std::uint32_t full_range(std::uint32_t y) {
  if (y <= 16) return 0;
  if (y >= 235) return 255;
  return ((y - 16) * 255 + 109) / 219;
}

// The bytes of the file's lossy ("VP8 ") bitstream that are present, or none for a file without one.
std::optional<std::uint64_t> lossy_stream_bytes(std::string_view bytes) {
  constexpr std::size_t kFirstChunk = 12;  // "RIFF", the size, "WEBP"
  for (std::size_t at = kFirstChunk; bytes.size() - at >= 8;) {
    const std::uint64_t size = le32(bytes, at + 4);
    const std::uint64_t left = bytes.size() - at - 8;
    if (bytes.substr(at, 4) == "VP8 ") return std::min(size, left);
    if (size + (size & 1) >= left) break;
    at += 8 + static_cast<std::size_t>(size + (size & 1));
  }
  return std::nullopt;
}

// Whether a lossy stream is long enough for the macroblocks (16 × 16 pixels) its header claims:
// each takes at least one bit for its fixed-probability luma and chroma modes (nearer two).
// A lossless stream has no such bound: a flat picture of millions of pixels takes a few hundred
// bytes.
bool lossy_data_can_fill(std::string_view bytes, std::uint64_t width, std::uint64_t height) {
  const auto stream = lossy_stream_bytes(bytes);
  if (!stream) return true;
  const std::uint64_t macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
  return macroblocks <= *stream * 8;
}

}  // namespace

std::optional<ImageSize> webp_size(std::string_view bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  // The luma plane, the two quarter-size chroma planes, the alpha plane when there is one, and the
  // grey output; a lossless file is first decoded whole into 32-bit colour.
  constexpr int kLossless = 2;
  const std::uint32_t planes = features.has_alpha ? 4 : 3;
  const std::uint32_t held = features.format == kLossless ? planes + 4 : planes;
  return ImageSize{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), held,
                   features.has_alpha ? 4u : 3u};
}

std::optional<GreyImage> webp_grey(std::string_view bytes, std::uint64_t max_pixels) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) return std::nullopt;
  if (config.input.width <= 0 || config.input.height <= 0 ||
      !within_pixel_limit(static_cast<std::uint64_t>(config.input.width), static_cast<std::uint64_t>(config.input.height), max_pixels))
    return std::nullopt;
  if (!lossy_data_can_fill(bytes, static_cast<std::uint64_t>(config.input.width), static_cast<std::uint64_t>(config.input.height)))
    return std::nullopt;
  config.output.colorspace = MODE_YUVA;
  // The output is the input's size (no scaling is asked for); it is taken before the decoder's own
  // planes so that every decode that allocates is counted.
  const auto width = static_cast<std::uint32_t>(config.input.width);
  const auto height = static_cast<std::uint32_t>(config.input.height);
  GreyImage out{width, height, allocate_pixels(static_cast<std::size_t>(width) * height)};
  DecodedPlanes planes(config);
  if (WebPDecode(data, bytes.size(), &config) != VP8_STATUS_OK) return std::nullopt;
  if (static_cast<std::uint32_t>(config.output.width) != width || static_cast<std::uint32_t>(config.output.height) != height)
    return std::nullopt;

  const WebPYUVABuffer& yuva = config.output.u.YUVA;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t luma = full_range(yuva.y[static_cast<std::size_t>(y) * yuva.y_stride + x]);
      const std::uint32_t alpha = yuva.a != nullptr ? yuva.a[static_cast<std::size_t>(y) * yuva.a_stride + x] : 255;
      out.pixels[static_cast<std::size_t>(y) * width + x] = grey_over_white(luma, luma, luma, alpha);
    }
  }
  return out;
}

}  // namespace vuru::core::image::detail
