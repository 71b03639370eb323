// JPEG through libjpeg-turbo. libjpeg reports fatal errors through error_exit, which here jumps back
// to the setjmp of the function that started the work; those functions hold no C++ object of their
// own, so the jump skips no destructor.

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <csetjmp>

#include <jpeglib.h>

#include "core/image/decoders.hpp"

namespace vuru::core::image::detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void error_exit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(manager->jump, 1);
}

void ignore_message(j_common_ptr) {}

// Reads the header of `bytes` into `info`; false when it is not a readable JPEG. `info` must be
// destroyed by the caller either way.
bool read_header(jpeg_decompress_struct* info, ErrorManager* errors, const unsigned char* data, std::size_t size) {
  info->err = jpeg_std_error(&errors->base);
  errors->base.error_exit = error_exit;
  errors->base.output_message = ignore_message;
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

// The grey level of a CMYK pixel. Adobe's files (those with its marker, which is nearly all of
// them) store the inks inverted: 255 is no ink.
std::uint8_t cmyk_grey(const JSAMPLE* cmyk, bool is_inverted) {
  const auto ink = [&](int i) { return static_cast<std::uint32_t>(is_inverted ? cmyk[i] : 255 - cmyk[i]); };
  const std::uint32_t k = ink(3);
  return grey_over_white(ink(0) * k / 255, ink(1) * k / 255, ink(2) * k / 255, 255);
}

// Decodes the picture whose header `info` has read into `pixels` (width × height bytes); false on
// any decoding error. libjpeg converts CMYK and YCCK to CMYK only: such a picture is read a row at
// a time in CMYK, into a row that libjpeg owns and frees with the rest of its state.
bool read_grey_rows(jpeg_decompress_struct* info, ErrorManager* errors, std::uint8_t* pixels) {
  if (setjmp(errors->jump) != 0) return false;
  const bool is_cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = is_cmyk ? JCS_CMYK : JCS_GRAYSCALE;
  if (!jpeg_start_decompress(info)) return false;
  const std::size_t width = info->output_width;
  const JSAMPARRAY cmyk_row =
      is_cmyk ? (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                            static_cast<JDIMENSION>(width * 4), 1)
              : nullptr;
  while (info->output_scanline < info->output_height) {
    std::uint8_t* grey = pixels + static_cast<std::size_t>(info->output_scanline) * width;
    JSAMPROW row = is_cmyk ? cmyk_row[0] : grey;
    if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    if (is_cmyk)
      for (std::size_t x = 0; x < width; ++x) grey[x] = cmyk_grey(row + 4 * x, info->saw_Adobe_marker != 0);
  }
  jpeg_finish_decompress(info);
  return true;
}

// Owns the decompression state; destroying it after a jump is allowed by libjpeg.
class JpegReader {
 public:
  explicit JpegReader(std::string_view bytes)
      : is_open_(read_header(&info_, &errors_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {}
  ~JpegReader() { jpeg_destroy_decompress(&info_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  bool is_open() const noexcept { return is_open_; }
  std::uint32_t width() const noexcept { return info_.image_width; }
  std::uint32_t height() const noexcept { return info_.image_height; }
  // A progressive file keeps the coefficients of every component (two bytes each) for the whole
  // picture; a baseline one is decoded row by row into the grey output.
  std::uint32_t bytes_per_pixel() const noexcept {
    return info_.progressive_mode ? 1 + 2 * static_cast<std::uint32_t>(info_.num_components) : 1;
  }
  // Whether the data after the first scan's header can hold that scan. With Huffman coding every
  // block the scan codes takes at least one bit (its DC code, or a refinement bit), and libjpeg
  // decodes missing data as zeros, so a few bytes could otherwise stand for a picture of any size.
  // Arithmetic coding, and a progressive file whose first scan holds AC coefficients, have no such
  // floor: kMaxPixelsPerCodedByte bounds them.
  bool data_can_hold_first_scan() const noexcept {
    if (info_.arith_code || (info_.progressive_mode && info_.Ss != 0))
      return coded_bytes_can_fill(info_.image_width, info_.image_height, info_.src->bytes_in_buffer);
    std::uint64_t blocks = 0;
    for (int i = 0; i < info_.comps_in_scan; ++i) {
      const jpeg_component_info* component = info_.cur_comp_info[i];
      blocks += std::uint64_t{component->width_in_blocks} * component->height_in_blocks;
    }
    return blocks <= std::uint64_t{info_.src->bytes_in_buffer} * 8;
  }
  // One byte per component: grey, YCbCr or CMYK.
  std::uint32_t colour_bytes_per_pixel() const noexcept { return static_cast<std::uint32_t>(info_.num_components); }
  bool read_grey(std::uint8_t* pixels) { return read_grey_rows(&info_, &errors_, pixels); }

 private:
  jpeg_decompress_struct info_{};
  ErrorManager errors_{};
  bool is_open_;
};

}  // namespace

std::optional<ImageSize> jpeg_size(std::string_view bytes) {
  JpegReader reader(bytes);
  if (!reader.is_open()) return std::nullopt;
  return ImageSize{reader.width(), reader.height(), reader.bytes_per_pixel(), reader.colour_bytes_per_pixel()};
}

std::optional<GreyImage> jpeg_grey(std::string_view bytes, std::uint64_t max_pixels) {
  JpegReader reader(bytes);
  if (!reader.is_open()) return std::nullopt;
  if (reader.width() == 0 || reader.height() == 0 || !within_pixel_limit(reader.width(), reader.height(), max_pixels))
    return std::nullopt;
  if (!reader.data_can_hold_first_scan()) return std::nullopt;
  GreyImage out{reader.width(), reader.height(),
                allocate_pixels(static_cast<std::size_t>(reader.width()) * reader.height())};
  if (!reader.read_grey(out.pixels.data())) return std::nullopt;
  return out;
}

}  // namespace vuru::core::image::detail
