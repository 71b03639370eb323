// BMP through stb_image (run-length coded rows through bmp_rle.cpp), and the ICO container read
// here: its directory names images that are either PNG files or headerless BMPs (a DIB whose
// height counts the colour rows and the mask rows). The largest image of the directory stands for
// the icon.

#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

constexpr std::size_t kIconHeaderBytes = 6;
constexpr std::size_t kIconEntryBytes = 16;
constexpr std::size_t kDibHeaderMinBytes = 40;

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Whether a BMP file holds every row its header claims. stb reads bytes past the end as zeros, so
// without this a few bytes could stand for a picture of any size. stb reads uncompressed rows only
// (BI_RGB, BI_BITFIELDS), whose size the header fixes; any other kind is refused here, since stb
// takes a compression field above 2^31 for a negative number and reads it as uncompressed.
bool bmp_rows_fit(std::string_view bmp) {
  if (bmp.size() < 18) return false;
  const std::uint32_t header_bytes = le32(bmp, 14);
  std::uint64_t width = 0, rows = 0, depth = 0, compression = 0;
  if (header_bytes == 12) {
    if (bmp.size() < 26) return false;
    width = le16(bmp, 18);
    rows = le16(bmp, 20);
    depth = le16(bmp, 24);
  } else {
    if (header_bytes < kDibHeaderMinBytes || bmp.size() < 14 + kDibHeaderMinBytes) return false;
    width = static_cast<std::uint64_t>(std::abs(std::int64_t{static_cast<std::int32_t>(le32(bmp, 18))}));
    rows = static_cast<std::uint64_t>(std::abs(std::int64_t{static_cast<std::int32_t>(le32(bmp, 22))}));
    depth = le16(bmp, 28);
    compression = le32(bmp, 30);
  }
  if (compression != 0 && compression != 3) return false;
  if (width == 0 || rows == 0 || depth == 0) return true;
  // Rows are padded to four bytes; the last one may end without its padding.
  const std::uint64_t row_bytes = (width * depth + 7) / 8;
  const std::uint64_t stride = (width * depth + 31) / 32 * 4;
  const std::uint64_t data_start = std::max<std::uint64_t>(le32(bmp, 10), 14 + std::uint64_t{header_bytes});
  if (data_start >= bmp.size()) return false;
  const std::uint64_t data_bytes = bmp.size() - data_start;
  return row_bytes <= data_bytes && rows - 1 <= (data_bytes - row_bytes) / stride;
}

std::optional<GreyImage> stb_grey(std::string_view bytes, std::uint64_t max_pixels) {
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                            &height, &channels) == 0)
    return std::nullopt;
  if (width <= 0 || height <= 0 ||
      !within_pixel_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), max_pixels))
    return std::nullopt;
  if (!bmp_rows_fit(bytes)) return std::nullopt;
  // Grey and alpha, so that transparent pixels can be laid over white.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                          &width, &height, &channels, 2);
  if (pixels == nullptr) return std::nullopt;
  GreyImage out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                allocate_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = grey_over_white(pixels[2 * i], pixels[2 * i], pixels[2 * i], pixels[2 * i + 1]);
  stbi_image_free(pixels);
  return out;
}


// One image of the directory, as bytes inside the file.
struct IconImage {
  std::string_view bytes;
  bool is_png = false;
};

std::optional<IconImage> largest_icon_image(std::string_view file) {
  if (file.size() < kIconHeaderBytes || le16(file, 0) != 0 || le16(file, 2) != 1) return std::nullopt;
  const std::size_t count = le16(file, 4);
  if (count == 0 || file.size() < kIconHeaderBytes + count * kIconEntryBytes) return std::nullopt;
  std::optional<IconImage> best;
  std::uint64_t best_area = 0;
  std::uint32_t best_depth = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kIconHeaderBytes + i * kIconEntryBytes;
    // A stored width or height of 0 means 256.
    const std::uint32_t width = static_cast<unsigned char>(file[entry]) == 0 ? 256 : static_cast<unsigned char>(file[entry]);
    const std::uint32_t height =
        static_cast<unsigned char>(file[entry + 1]) == 0 ? 256 : static_cast<unsigned char>(file[entry + 1]);
    const std::uint32_t depth = le16(file, entry + 6);
    const std::uint64_t size = le32(file, entry + 8);
    const std::uint64_t offset = le32(file, entry + 12);
    if (offset > file.size() || size > file.size() - offset || size < 8) return std::nullopt;
    const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
    if (best && (area < best_area || (area == best_area && depth <= best_depth))) continue;
    const std::string_view bytes = file.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    best = IconImage{bytes, bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)};
    best_area = area;
    best_depth = depth;
  }
  return best;
}

// The DIB as a BMP file whose height counts the colour rows only, so that the mask is not read.
std::optional<std::string> dib_as_bmp(std::string_view dib) {
  if (dib.size() < kDibHeaderMinBytes) return std::nullopt;
  const std::uint32_t header_bytes = le32(dib, 0);
  if (header_bytes < kDibHeaderMinBytes || header_bytes > dib.size()) return std::nullopt;
  const auto stored_height = static_cast<std::int32_t>(le32(dib, 8));
  const std::uint32_t depth = le16(dib, 14);
  const std::uint32_t compression = le32(dib, 16);
  std::uint32_t colors = le32(dib, 32);
  if (colors == 0 && depth <= 8) colors = 1u << depth;
  if (colors > 256) return std::nullopt;
  const std::uint32_t masks = compression == 3 && header_bytes == kDibHeaderMinBytes ? 12 : 0;
  std::string bmp = "BM";
  put_le32(bmp, static_cast<std::uint32_t>(14 + dib.size()));
  put_le32(bmp, 0);
  put_le32(bmp, 14 + header_bytes + masks + colors * 4);
  bmp.append(dib);
  const std::int32_t colour_rows = stored_height / 2;
  std::string height_bytes;
  put_le32(height_bytes, static_cast<std::uint32_t>(colour_rows));
  bmp.replace(14 + 8, 4, height_bytes);
  return bmp;
}

}  // namespace

std::optional<ImageSize> bmp_size(std::string_view bytes) {
  if (auto rle = rle_bmp_size(bytes)) return rle;
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                            &height, &channels) == 0)
    return std::nullopt;
  // stb builds the whole picture in its own channels, then a grey-and-alpha copy, then the grey one.
  const auto held = static_cast<std::uint32_t>(channels > 0 ? channels : 4) + 2 + 1;
  return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), held,
                   static_cast<std::uint32_t>(channels > 0 ? channels : 4)};
}

std::optional<GreyImage> bmp_grey(std::string_view bytes, std::uint64_t max_pixels) {
  if (rle_bmp_size(bytes)) return rle_bmp_grey(bytes, max_pixels);
  return stb_grey(bytes, max_pixels);
}

std::optional<ImageSize> ico_size(std::string_view bytes) {
  const auto image = largest_icon_image(bytes);
  if (!image) return std::nullopt;
  if (image->is_png) return png_size(image->bytes);
  const auto bmp = dib_as_bmp(image->bytes);
  if (!bmp) return std::nullopt;
  return bmp_size(*bmp);
}

std::optional<GreyImage> ico_grey(std::string_view bytes, std::uint64_t max_pixels) {
  const auto image = largest_icon_image(bytes);
  if (!image) return std::nullopt;
  if (image->is_png) return png_grey(image->bytes, max_pixels);
  const auto bmp = dib_as_bmp(image->bytes);
  if (!bmp) return std::nullopt;
  return bmp_grey(*bmp, max_pixels);
}

}  // namespace vuru::core::image::detail
