// WebP through libwebp: the bitstream features give the size; decoding to luma and alpha planes
// gives grey without a full colour buffer. An animation stands for its first frame, laid on the
// canvas (transparent where the frame does not reach) through libwebp's demuxer.
//
// Before any pixel buffer exists, the frame's chunks must all be there: libwebp refuses a
// bitstream cut short, or one whose codes are bad, only after the output is allocated. A lossy
// bitstream must also be long enough for its macroblocks; a lossless one has no such floor (a flat
// picture of millions of pixels takes a few hundred bytes), so kMaxPixelsPerCodedByte bounds it,
// and an animation's canvas by its first frame's bytes.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <optional>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

constexpr std::size_t kRiffChunkHeaderBytes = 8;  // the tag and the little-endian payload size
constexpr std::size_t kRiffHeaderBytes = 12;  // "RIFF", the size, "WEBP"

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

// Owns a demuxer and the iterator on its first frame.
class FirstFrame {
 public:
  explicit FirstFrame(std::string_view bytes) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    // Refuses a file shorter than its RIFF size or with a malformed frame.
    demux_ = WebPDemux(&data);
    has_frame_ = demux_ != nullptr && WebPDemuxGetFrame(demux_, 1, &iter_) != 0;
  }
  ~FirstFrame() {
    if (has_frame_) WebPDemuxReleaseIterator(&iter_);
    WebPDemuxDelete(demux_);
  }
  FirstFrame(const FirstFrame&) = delete;
  FirstFrame& operator=(const FirstFrame&) = delete;

  bool has_frame() const noexcept { return has_frame_; }
  const WebPIterator& frame() const noexcept { return iter_; }
  std::uint32_t canvas_width() const { return WebPDemuxGetI(demux_, WEBP_FF_CANVAS_WIDTH); }
  std::uint32_t canvas_height() const { return WebPDemuxGetI(demux_, WEBP_FF_CANVAS_HEIGHT); }

 private:
  WebPDemuxer* demux_ = nullptr;
  WebPIterator iter_{};
  bool has_frame_ = false;
};

// Rescales limited-range luma (16 to 235) to full range.
std::uint32_t full_range(std::uint32_t y) {
  if (y <= 16) return 0;
  if (y >= 235) return 255;
  return ((y - 16) * 255 + 109) / 219;
}

// The image bitstream ("VP8 " or "VP8L" chunk) among the chunks that start at `at`.
struct Bitstream {
  bool is_lossless = false;
  std::uint64_t payload_bytes = 0;
};

// The first image bitstream after `at`, when it and every chunk before it are there whole; none
// otherwise.
std::optional<Bitstream> complete_bitstream(std::string_view bytes, std::size_t at) {
  while (at <= bytes.size() && bytes.size() - at >= kRiffChunkHeaderBytes) {
    const std::string_view tag = bytes.substr(at, 4);
    const std::uint64_t size = le32(bytes, at + 4);
    const std::uint64_t left = bytes.size() - at - kRiffChunkHeaderBytes;
    if (size > left) return std::nullopt;
    if (tag == "VP8 " || tag == "VP8L") return Bitstream{tag == "VP8L", size};
    // Padding to an even size; the last chunk of a file may go without it.
    at += kRiffChunkHeaderBytes + static_cast<std::size_t>(size + (size & 1));
  }
  return std::nullopt;
}

// Whether the bitstream can hold a frame of width × height. A lossy one needs at least one bit per
// macroblock (16 × 16 pixels) for its fixed-probability luma and chroma modes (nearer two).
bool can_hold_frame(const Bitstream& stream, std::uint64_t width, std::uint64_t height) {
  if (stream.is_lossless) return coded_bytes_can_fill(width, height, stream.payload_bytes);
  const std::uint64_t macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
  return macroblocks <= stream.payload_bytes * 8;
}

// Decodes the still bitstream `data` to luma and alpha planes and lays it, over white, on `out`
// at (left, top); false when it does not decode to width × height.
bool lay_frame(std::string_view data, std::uint32_t width, std::uint32_t height, std::uint32_t left,
               std::uint32_t top, GreyImage& out) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.output.colorspace = MODE_YUVA;
  DecodedPlanes planes(config);
  if (WebPDecode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &config) != VP8_STATUS_OK) return false;
  if (static_cast<std::uint32_t>(config.output.width) != width || static_cast<std::uint32_t>(config.output.height) != height)
    return false;
  const WebPYUVABuffer& yuva = config.output.u.YUVA;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t luma = full_range(yuva.y[static_cast<std::size_t>(y) * yuva.y_stride + x]);
      const std::uint32_t alpha = yuva.a != nullptr ? yuva.a[static_cast<std::size_t>(y) * yuva.a_stride + x] : 255;
      out.pixels[static_cast<std::size_t>(top + y) * out.width + left + x] = grey_over_white(luma, luma, luma, alpha);
    }
  }
  return true;
}

std::optional<GreyImage> still_grey(std::string_view bytes, const WebPBitstreamFeatures& features) {
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const auto stream = complete_bitstream(bytes, kRiffHeaderBytes);
  if (!stream || !can_hold_frame(*stream, width, height)) return std::nullopt;
  // Every pixel is covered, so the fill does not matter; the buffer is taken before the decoder's
  // own planes so that every decode that allocates is counted.
  GreyImage out{width, height, allocate_pixels(static_cast<std::size_t>(width) * height)};
  if (!lay_frame(bytes, width, height, 0, 0, out)) return std::nullopt;
  return out;
}

std::optional<GreyImage> first_frame_grey(std::string_view bytes, std::uint64_t max_pixels) {
  const FirstFrame first(bytes);
  if (!first.has_frame()) return std::nullopt;
  const WebPIterator& frame = first.frame();
  const std::uint32_t canvas_width = first.canvas_width();
  const std::uint32_t canvas_height = first.canvas_height();
  if (canvas_width == 0 || canvas_height == 0 || !within_pixel_limit(canvas_width, canvas_height, max_pixels))
    return std::nullopt;
  const auto left = static_cast<std::uint32_t>(frame.x_offset);
  const auto top = static_cast<std::uint32_t>(frame.y_offset);
  const auto width = static_cast<std::uint32_t>(frame.width);
  const auto height = static_cast<std::uint32_t>(frame.height);
  // The demuxer keeps frames within the canvas; checked again because the copy relies on it.
  if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
      std::uint64_t{left} + width > canvas_width || std::uint64_t{top} + height > canvas_height)
    return std::nullopt;
  // The fragment is the frame's chunks (its alpha and its bitstream).
  const std::string_view data(reinterpret_cast<const char*>(frame.fragment.bytes), frame.fragment.size);
  const auto stream = complete_bitstream(data, 0);
  if (!frame.complete || !stream || !can_hold_frame(*stream, width, height) ||
      !coded_bytes_can_fill(canvas_width, canvas_height, data.size()))
    return std::nullopt;
  // The canvas starts transparent, which lies over white.
  GreyImage out{canvas_width, canvas_height, allocate_pixels(static_cast<std::size_t>(canvas_width) * canvas_height, 255)};
  if (!lay_frame(data, width, height, left, top, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ImageSize> webp_size(std::string_view bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  // The luma plane, the two quarter-size chroma planes, the alpha plane when there is one, and the
  // grey output; a lossless frame is first decoded whole into 32-bit colour. The frames of an
  // animation may be of either kind.
  constexpr int kLossy = 1;
  const std::uint32_t planes = features.has_alpha ? 4 : 3;
  const std::uint32_t held = features.format == kLossy ? planes : planes + 4;
  return ImageSize{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), held,
                   features.has_alpha ? 4u : 3u};
}

std::optional<GreyImage> webp_grey(std::string_view bytes, std::uint64_t max_pixels) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  if (features.width <= 0 || features.height <= 0 ||
      !within_pixel_limit(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height), max_pixels))
    return std::nullopt;
  if (features.has_animation) return first_frame_grey(bytes, max_pixels);
  return still_grey(bytes, features);
}

}  // namespace vuru::core::image::detail
