// GIF through giflib's record reader: the logical screen gives the size; the first frame is drawn
// onto a white screen. Later frames are not read.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>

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
  // The bytes and how far the reader has taken them.
  std::string_view bytes() const noexcept { return {reinterpret_cast<const char*>(input_.data), input_.size}; }
  std::size_t offset() const noexcept { return input_.offset; }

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

// The most pixels the LZW data from `at` (its first sub-block; the byte before it is the minimum
// code size) can stand for: every code takes at least code size + 1 bits, and the k-th code after
// a clear stands for at most k pixels, never more than the 4096 a table entry holds.
std::uint64_t most_pixels_coded(std::string_view bytes, std::size_t at) {
  if (at == 0 || at > bytes.size()) return 0;
  const std::uint64_t code_bits = static_cast<unsigned char>(bytes[at - 1]) + std::uint64_t{1};
  std::uint64_t data_bytes = 0;
  while (at < bytes.size()) {
    const std::size_t block = static_cast<unsigned char>(bytes[at]);
    if (block == 0) break;
    data_bytes += std::min(block, bytes.size() - at - 1);
    at += 1 + block;
  }
  const std::uint64_t codes = data_bytes * 8 / code_bits;
  constexpr std::uint64_t kLongestEntry = 4096;
  if (codes <= kLongestEntry) return codes * (codes + 1) / 2;
  return kLongestEntry * (kLongestEntry + 1) / 2 + (codes - kLongestEntry) * kLongestEntry;
}

// Reads up to and including the first frame's descriptor; gives its transparent index, or -1.
std::optional<int> read_to_first_frame(GifFileType* file) {
  int transparent = -1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(file, &record) == GIF_ERROR) return std::nullopt;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(file, &code, &extension) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(extension);
      while (extension != nullptr)
        if (DGifGetExtensionNext(file, &extension) == GIF_ERROR) return std::nullopt;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    // giflib reads the descriptor, the local colour table and the minimum code size.
    if (DGifGetImageDesc(file) == GIF_ERROR) return std::nullopt;
    return transparent;
  } while (record != TERMINATE_RECORD_TYPE);
  return std::nullopt;
}

bool draw_frame(GifFileType* file, int transparent, GreyImage& screen) {
  const GifImageDesc& frame = file->Image;
  const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : file->SColorMap;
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
  const auto transparent = read_to_first_frame(file);
  if (!transparent) return std::nullopt;
  const GifImageDesc& frame = file->Image;
  if ((frame.ColorMap == nullptr && file->SColorMap == nullptr) || frame.Width <= 0 || frame.Height <= 0) return std::nullopt;
  const auto frame_pixels = static_cast<std::uint64_t>(frame.Width) * static_cast<std::uint64_t>(frame.Height);
  // A frame may not cost more than a whole picture may, nor claim more rows than its data can fill;
  // nor may the screen it is drawn on, which a few bytes could otherwise make of any size.
  const std::uint64_t most_coded = most_pixels_coded(reader.bytes(), reader.offset());
  if (!within_pixel_limit(static_cast<std::uint64_t>(frame.Width), static_cast<std::uint64_t>(frame.Height), max_pixels) ||
      frame_pixels > most_coded || !within_pixel_limit(width, height, most_coded))
    return std::nullopt;
  GreyImage screen{width, height, allocate_pixels(static_cast<std::size_t>(width) * height, 255)};
  if (!draw_frame(file, *transparent, screen)) return std::nullopt;
  return screen;
}

}  // namespace vuru::core::image::detail
