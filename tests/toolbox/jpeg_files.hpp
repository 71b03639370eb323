#pragma once
// Grey JPEG files of a raster, written with libjpeg, for the picture suites.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

#include "tests/toolbox/picture_files.hpp"

namespace vuru::test::toolbox {

// A grey JPEG of the raster; `configure` changes the compressor's settings after the defaults.
template <typename Configure>
std::string grey_jpeg_of(const Raster& r, Configure configure) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = r.width;
  info.image_height = r.height;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  configure(info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(r.grey.data()) + std::size_t{info.next_scanline} * r.width;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

inline std::string grey_jpeg_of(const Raster& r) {
  return grey_jpeg_of(r, [](jpeg_compress_struct&) {});
}

}  // namespace vuru::test::toolbox
