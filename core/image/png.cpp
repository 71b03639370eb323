// PNG through libpng's simplified reader: the header gives the size, the full read converts to grey.

#include <png.h>

#include <algorithm>
#include <array>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Whether each chunk before the image data fits in the bytes, with its CRC. libpng makes a buffer
// of a text or palette chunk's claimed length before it reads the chunk, so a few bytes could
// otherwise claim hundreds of megabytes. The image data itself is read in small pieces; what is
// missing there, libpng finds on its own.
bool chunks_before_image_data_fit(std::string_view bytes) {
  constexpr std::size_t kSignatureBytes = 8;
  constexpr std::size_t kChunkHeadBytes = 8;  // length and type
  constexpr std::uint64_t kCrcBytes = 4;
  for (std::size_t at = kSignatureBytes; at + kChunkHeadBytes <= bytes.size();) {
    if (bytes.substr(at + 4, 4) == "IDAT") return true;
    const std::uint64_t length = be32(bytes, at);
    if (length + kCrcBytes > bytes.size() - at - kChunkHeadBytes) return false;
    at += kChunkHeadBytes + static_cast<std::size_t>(length + kCrcBytes);
  }
  return true;
}

// Owns a png_image between begin and finish; png_image_free is safe on a finished or failed one.
class PngReader {
 public:
  explicit PngReader(std::string_view bytes) {
    image_.version = PNG_IMAGE_VERSION;
    is_open_ = chunks_before_image_data_fit(bytes) &&
               png_image_begin_read_from_memory(&image_, bytes.data(), bytes.size()) != 0;
  }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool is_open() const noexcept { return is_open_; }
  png_image& image() noexcept { return image_; }

 private:
  png_image image_{};
  bool is_open_ = false;
};

// Deflate writes at most 1032 bytes for each byte it reads (a 258-byte match in two bits).
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Whether the file's image data could inflate to the pixels its header claims. libpng reads the
// rows into a buffer made for the whole picture first, so a few bytes could otherwise claim any size.
bool image_data_can_fill(std::string_view bytes, const png_image& image) {
  // The file was opened, so the signature and the header chunk are there.
  constexpr std::size_t kHeaderAt = 8 + 8;
  const std::uint64_t depth = static_cast<unsigned char>(bytes[kHeaderAt + 8]);
  // Samples per pixel by colour type: grey, -, RGB, palette index, grey and alpha, -, RGBA.
  constexpr std::array<std::uint64_t, 7> kSamples = {1, 1, 3, 1, 2, 1, 4};
  const std::size_t colour_type = static_cast<unsigned char>(bytes[kHeaderAt + 9]);
  const std::uint64_t channels = colour_type < kSamples.size() ? kSamples[colour_type] : 1;
  // Before its filter bytes, the raw image holds the bits of every pixel.
  const unsigned __int128 raw_bits = static_cast<unsigned __int128>(image.width) * image.height * depth * channels;
  std::uint64_t data_bytes = 0;
  for (std::size_t at = 8; bytes.size() - at >= 12;) {
    const std::uint64_t length = be32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IEND") break;
    const std::uint64_t left = bytes.size() - at - 8;
    if (type == "IDAT") data_bytes += std::min(length, left);
    if (length + 4 > left) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  return raw_bits <= static_cast<unsigned __int128>(data_bytes + 1) * kMaxInflateRatio * 8;
}

}  // namespace

std::optional<ImageSize> png_size(std::string_view bytes) {
  PngReader reader(bytes);
  if (!reader.is_open()) return std::nullopt;
  // The file's own colour type: grey, grey and alpha, RGB or RGBA, at 8 or 16 bits per sample.
  const png_uint_32 format = reader.image().format;
  const std::uint32_t colour_bytes = PNG_IMAGE_SAMPLE_CHANNELS(format) * PNG_IMAGE_SAMPLE_COMPONENT_SIZE(format);
  return ImageSize{reader.image().width, reader.image().height, 1, colour_bytes};
}

std::optional<GreyImage> png_grey(std::string_view bytes, std::uint64_t max_pixels) {
  PngReader reader(bytes);
  if (!reader.is_open()) return std::nullopt;
  png_image& image = reader.image();
  if (!within_pixel_limit(image.width, image.height, max_pixels) || image.width == 0 || image.height == 0) return std::nullopt;
  if (!image_data_can_fill(bytes, image)) return std::nullopt;
  image.format = PNG_FORMAT_GRAY;
  GreyImage out{image.width, image.height, allocate_pixels(PNG_IMAGE_SIZE(image))};
  // Transparent pixels are laid over white (for grey output libpng takes the green component).
  const png_color white{255, 255, 255};
  if (png_image_finish_read(&image, &white, out.pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return out;
}

}  // namespace vuru::core::image::detail
