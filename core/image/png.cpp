// PNG through libpng's simplified reader: the header gives the size, the full read converts to grey.

#include <png.h>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

// Owns a png_image between begin and finish; png_image_free is safe on a finished or failed one.
class PngReader {
 public:
  explicit PngReader(std::string_view bytes) {
    image_.version = PNG_IMAGE_VERSION;
    is_open_ = png_image_begin_read_from_memory(&image_, bytes.data(), bytes.size()) != 0;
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
  image.format = PNG_FORMAT_GRAY;
  GreyImage out{image.width, image.height, allocate_pixels(PNG_IMAGE_SIZE(image))};
  // Transparent pixels are laid over white (for grey output libpng takes the green component).
  const png_color white{255, 255, 255};
  if (png_image_finish_read(&image, &white, out.pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return out;
}

}  // namespace vuru::core::image::detail
