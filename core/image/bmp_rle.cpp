// BMP files whose rows are run-length coded (BI_RLE8, BI_RLE4), which stb_image does not read.
// The rows run from the bottom; a run repeats one palette index (RLE4: two, alternating), an
// escape ends a row, ends the picture, moves right and up by a delta, or gives indices as they
// are. Pixels the data never reaches are transparent, as browsers show them.
//
// A run writes at most 255 pixels for its two bytes, so a picture larger than its runs could fill is
// refused before its buffer exists: an end-of-picture escape or a delta could otherwise make a few
// bytes stand for millions of pixels. A run past the end of a row costs nothing per pixel.

#include <algorithm>
#include <array>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr std::uint32_t kRleInfoHeaderMinBytes = 40;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint64_t kMostPixelsPerRun = 255;

struct RleBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_rle4 = false;
  std::array<std::uint8_t, 256> grey{};  // per palette index; black past the palette's end
  std::string_view data;
};

std::optional<RleBitmap> read_rle_bitmap(std::string_view bmp) {
  if (bmp.size() < kBmpFileHeaderBytes + kRleInfoHeaderMinBytes || !bmp.starts_with("BM")) return std::nullopt;
  const std::uint32_t header_bytes = le32(bmp, 14);
  const auto width = static_cast<std::int32_t>(le32(bmp, 18));
  const auto height = static_cast<std::int32_t>(le32(bmp, 22));
  const std::uint32_t depth = le16(bmp, 28);
  const std::uint32_t compression = le32(bmp, 30);
  std::uint32_t colours = le32(bmp, 46);
  const bool is_rle = (compression == kRle8 && depth == 8) || (compression == kRle4 && depth == 4);
  // Run-length rows are bottom-up only.
  if (header_bytes < kRleInfoHeaderMinBytes || !is_rle || width <= 0 || height <= 0) return std::nullopt;
  if (colours == 0 || colours > (1u << depth)) colours = 1u << depth;
  const std::uint64_t palette_at = kBmpFileHeaderBytes + std::uint64_t{header_bytes};
  const std::uint64_t data_at = le32(bmp, 10);
  if (palette_at + std::uint64_t{colours} * 4 > data_at || data_at > bmp.size()) return std::nullopt;
  RleBitmap bitmap{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), compression == kRle4, {}, {}};
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::size_t entry = static_cast<std::size_t>(palette_at) + 4 * i;  // blue, green, red, unused
    bitmap.grey[i] = grey_over_white(static_cast<unsigned char>(bmp[entry + 2]), static_cast<unsigned char>(bmp[entry + 1]),
                                     static_cast<unsigned char>(bmp[entry]), 255);
  }
  bitmap.data = bmp.substr(static_cast<std::size_t>(data_at));
  return bitmap;
}

// Walks the coded rows into `out`, whose pixels start transparent over white. Data that ends
// without its end-of-picture escape leaves the rest as it is; a malformed escape is refused.
bool decode_runs(const RleBitmap& bitmap, GreyImage& out) {
  const std::string_view data = bitmap.data;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(data[at]); };
  std::uint64_t x = 0, y = 0;  // y counts rows from the bottom
  const auto put = [&](std::uint8_t index) {
    if (x < bitmap.width && y < bitmap.height)
      out.pixels[static_cast<std::size_t>(bitmap.height - 1 - y) * bitmap.width + x] = bitmap.grey[index];
    ++x;
  };
  // The index of pixel `i` of a run or literal: RLE4 alternates the high and low nibble.
  const auto index_of = [&](std::uint8_t value, std::uint32_t i) -> std::uint8_t {
    if (!bitmap.is_rle4) return value;
    return i % 2 == 0 ? value >> 4 : value & 0x0F;
  };
  for (std::size_t at = 0; at + 1 < data.size() && y < bitmap.height;) {
    const std::uint32_t count = byte(at);
    const std::uint8_t value = byte(at + 1);
    at += 2;
    if (count > 0) {
      // Only the pixels inside the row are written; the rest of a run just moves on.
      const std::uint32_t inside = x < bitmap.width ? static_cast<std::uint32_t>(std::min<std::uint64_t>(count, bitmap.width - x)) : 0;
      for (std::uint32_t i = 0; i < inside; ++i) put(index_of(value, i));
      x += count - inside;
      continue;
    }
    if (value == 0) {  // end of row
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // delta: right, then up
      if (at + 2 > data.size()) return false;
      x += byte(at);
      y += byte(at + 1);
      at += 2;
    } else {  // `value` indices as they are, padded to an even number of bytes
      const std::size_t bytes = bitmap.is_rle4 ? (value + 1u) / 2 : value;
      if (at + bytes > data.size()) return false;
      for (std::uint32_t i = 0; i < value; ++i) {
        if (x >= bitmap.width) {
          x += value - i;
          break;
        }
        put(index_of(byte(at + (bitmap.is_rle4 ? i / 2 : i)), i));
      }
      at += bytes + (bytes & 1);
    }
  }
  return true;
}

}  // namespace

std::optional<ImageSize> rle_bmp_size(std::string_view bytes) {
  const auto bitmap = read_rle_bitmap(bytes);
  if (!bitmap) return std::nullopt;
  // Decoded straight to grey; the picture's own colours are palette entries of three bytes.
  return ImageSize{bitmap->width, bitmap->height, 1, 3};
}

std::optional<GreyImage> rle_bmp_grey(std::string_view bytes, std::uint64_t max_pixels) {
  const auto bitmap = read_rle_bitmap(bytes);
  if (!bitmap || !within_pixel_limit(bitmap->width, bitmap->height, max_pixels)) return std::nullopt;
  if (!within_pixel_limit(bitmap->width, bitmap->height, (bitmap->data.size() / 2 + 1) * kMostPixelsPerRun)) return std::nullopt;
  GreyImage out{bitmap->width, bitmap->height,
                allocate_pixels(static_cast<std::size_t>(bitmap->width) * bitmap->height, 255)};
  if (!decode_runs(*bitmap, out)) return std::nullopt;
  return out;
}

}  // namespace vuru::core::image::detail
