// GIF through giflib's record reader: the logical screen gives the size; the first frame is drawn
// onto a white screen. Later frames are not read.

#include <gif_lib.h>

#include <cstring>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

struct MemoryInput {
  const unsigned char* data;
  std::size_t size;
  std::size_t offset = 0;
};

int read_memory(GifFileType* file, GifByteType* out, int wanted) {
  auto* input = static_cast<MemoryInput*>(file->UserData);
  const std::size_t left = input->size - input->offset;
  const std::size_t n = wanted < 0 ? 0 : std::min(left, static_cast<std::size_t>(wanted));
  std::memcpy(out, input->data + input->offset, n);
  input->offset += n;
  return static_cast<int>(n);
}

class GifReader {
 public:
  explicit GifReader(std::string_view bytes)
      : input_{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()} {
    int error = 0;
    file_ = DGifOpen(&input_, read_memory, &error);
  }
  ~GifReader() {
    if (file_ != nullptr) {
      int error = 0;
      DGifCloseFile(file_, &error);
    }
  }
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  GifFileType* file() const noexcept { return file_; }

 private:
  MemoryInput input_;
  GifFileType* file_ = nullptr;
};

// The transparent index of a graphic control extension, or -1.
int transparent_index(const GifByteType* extension) {
  // extension[0] is the block length (4); bit 0 of the packed byte flags a transparent colour.
  if (extension == nullptr || extension[0] < 4) return -1;
  return (extension[1] & 0x01) != 0 ? extension[4] : -1;
}

// The rows of an interlaced frame come in four passes; gives the frame row of the k-th stored row.
std::size_t interlaced_row(std::size_t k, std::size_t height) {
  const std::size_t pass1 = (height + 7) / 8;
  const std::size_t pass2 = (height + 3) / 8;
  const std::size_t pass3 = (height + 1) / 4;
  if (k < pass1) return k * 8;
  k -= pass1;
  if (k < pass2) return 4 + k * 8;
  k -= pass2;
  if (k < pass3) return 2 + k * 4;
  k -= pass3;
  return 1 + k * 2;
}

bool draw_first_frame(GifFileType* file, GreyImage& screen, std::uint64_t max_pixels) {
  int transparent = -1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(file, &record) == GIF_ERROR) return false;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(file, &code, &extension) == GIF_ERROR) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(extension);
      while (extension != nullptr)
        if (DGifGetExtensionNext(file, &extension) == GIF_ERROR) return false;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(file) == GIF_ERROR) return false;
    const GifImageDesc& frame = file->Image;
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : file->SColorMap;
    if (colors == nullptr || frame.Width <= 0 || frame.Height <= 0) return false;
    // A frame may not cost more than a whole picture may.
    if (!within_pixel_limit(static_cast<std::uint64_t>(frame.Width), static_cast<std::uint64_t>(frame.Height), max_pixels))
      return false;
    const auto width = static_cast<std::size_t>(frame.Width);
    const auto height = static_cast<std::size_t>(frame.Height);
    std::vector<GifPixelType> line(width);
    for (std::size_t k = 0; k < height; ++k) {
      if (DGifGetLine(file, line.data(), frame.Width) == GIF_ERROR) return false;
      const std::size_t y = static_cast<std::size_t>(frame.Top) + (frame.Interlace ? interlaced_row(k, height) : k);
      if (y >= screen.height) continue;
      for (std::size_t i = 0; i < width; ++i) {
        const std::size_t x = static_cast<std::size_t>(frame.Left) + i;
        if (x >= screen.width) break;
        const int index = line[i];
        if (index == transparent || index >= colors->ColorCount) continue;
        const GifColorType& c = colors->Colors[index];
        screen.pixels[y * screen.width + x] = grey_over_white(c.Red, c.Green, c.Blue, 255);
      }
    }
    return true;
  } while (record != TERMINATE_RECORD_TYPE);
  return false;
}

}  // namespace

std::optional<ImageSize> gif_size(std::string_view bytes) {
  GifReader reader(bytes);
  if (reader.file() == nullptr) return std::nullopt;
  // The frame's raster and the grey screen it is drawn on.
  return ImageSize{static_cast<std::uint32_t>(reader.file()->SWidth), static_cast<std::uint32_t>(reader.file()->SHeight), 2,
                   4};
}

std::optional<GreyImage> gif_grey(std::string_view bytes, std::uint64_t max_pixels) {
  GifReader reader(bytes);
  GifFileType* file = reader.file();
  if (file == nullptr || file->SWidth <= 0 || file->SHeight <= 0) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(file->SWidth);
  const auto height = static_cast<std::uint32_t>(file->SHeight);
  if (!within_pixel_limit(width, height, max_pixels)) return std::nullopt;
  GreyImage screen{width, height, allocate_pixels(static_cast<std::size_t>(width) * height, 255)};
  if (!draw_first_frame(file, screen, max_pixels)) return std::nullopt;
  return screen;
}

}  // namespace vuru::core::image::detail
