// WebP through libwebp: the bitstream features give the size; decoding to luma and alpha planes
// gives grey without a full colour buffer. Animated files are not decoded.

#include <webp/decode.h>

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
