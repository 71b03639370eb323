// Pictures of the accepted formats in their less common forms: an animated WebP (libwebp's own
// encoder and muxer write the fixtures), a CMYK or YCCK JPEG (libjpeg writes them with Adobe's
// inverted inks, as Photoshop does), and a BMP with run-length coded rows (bytes written here).
#include "core/image/image.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cstdlib>

#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/jpeg_files.hpp"
#include "tests/toolbox/picture_files.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

namespace image = vuru::core::image;

std::vector<std::uint8_t> rgba_of(const Raster& r) {
  std::vector<std::uint8_t> rgba;
  for (std::uint8_t v : r.grey) rgba.insert(rgba.end(), {v, v, v, 255});
  return rgba;
}

std::string bytes_of(WebPData& data) {
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  return bytes;
}

// An animation of the frames (all of the first one's size) through WebPAnimEncoder.
std::string animated_webp_of(const std::vector<Raster>& frames, bool is_lossless) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder =
      WebPAnimEncoderNew(static_cast<int>(frames[0].width), static_cast<int>(frames[0].height), &options);
  int timestamp_ms = 0;
  for (const Raster& frame : frames) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = is_lossless ? 1 : 0;
    config.quality = 90;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = static_cast<int>(frame.width);
    picture.height = static_cast<int>(frame.height);
    const auto rgba = rgba_of(frame);
    WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(frame.width * 4));
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp_ms, &config));
    WebPPictureFree(&picture);
    timestamp_ms += 100;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp_ms, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  WebPAnimEncoderDelete(encoder);
  return bytes_of(data);
}

// An animation whose only frame is the still WebP `frame`, at (left, top) of a larger canvas (the
// muxer writes a frame that covers its canvas as a still picture).
std::string webp_frame_on_canvas(const std::string& frame, int canvas_width, int canvas_height, int left, int top) {
  WebPMux* mux = WebPMuxNew();
  WebPMuxFrameInfo info{};
  info.bitstream = {reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()};
  info.x_offset = left;
  info.y_offset = top;
  info.duration = 100;
  info.id = WEBP_CHUNK_ANMF;
  info.dispose_method = WEBP_MUX_DISPOSE_NONE;
  info.blend_method = WEBP_MUX_BLEND;
  EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
  const WebPMuxAnimParams params{0xFF000000u, 0};  // an opaque black background, which is only a hint
  EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
  EXPECT_EQ(WebPMuxSetCanvasSize(mux, canvas_width, canvas_height), WEBP_MUX_OK);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_EQ(WebPMuxAssemble(mux, &data), WEBP_MUX_OK);
  WebPMuxDelete(mux);
  return bytes_of(data);
}

std::string lossless_webp_of(const Raster& r) {
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t v : r.grey) rgb.insert(rgb.end(), {v, v, v});
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(r.width), static_cast<int>(r.height),
                                                 static_cast<int>(r.width * 3), &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

// A lossy WebP whose key frame claims width × height pixels and holds 20 bytes after its header.
std::string lossy_webp_claiming(std::uint32_t width, std::uint32_t height) {
  std::string frame = std::string("\x50\x01\x00\x9D\x01\x2A", 6);  // key frame, shown, 10-byte first partition
  put_le16(frame, width);
  put_le16(frame, height);
  frame.append(20, '\x55');
  std::string out = "RIFF";
  put_le32(out, static_cast<std::uint32_t>(4 + 8 + frame.size()));
  out += "WEBPVP8 ";
  put_le32(out, static_cast<std::uint32_t>(frame.size()));
  return out + frame;
}

// A JPEG of the raster in four components, stored as `stored` (CMYK or YCCK), with Adobe's marker
// and its inverted inks: no colour ink (255) and the grey level as the black ink (255 - ink).
std::string cmyk_jpeg_of(const Raster& r, J_COLOR_SPACE stored) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = r.width;
  info.image_height = r.height;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, stored);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(std::size_t{r.width} * 4);
  while (info.next_scanline < info.image_height) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const std::uint8_t v = r.grey[std::size_t{info.next_scanline} * r.width + x];
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
      row[4 * x + 3] = v;
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// A BMP of width × height whose rows are `runs`, coded RLE8 (or RLE4), with a grey palette.
std::string rle_bmp_of(std::uint32_t width, std::uint32_t height, bool is_rle4, const std::vector<std::uint8_t>& palette,
                       std::string_view runs) {
  const auto data_at = static_cast<std::uint32_t>(14 + 40 + 4 * palette.size());
  std::string out = "BM";
  put_le32(out, data_at + static_cast<std::uint32_t>(runs.size()));
  put_le32(out, 0);
  put_le32(out, data_at);
  put_le32(out, 40);
  put_le32(out, width);
  put_le32(out, height);
  put_le16(out, 1);
  put_le16(out, is_rle4 ? 4 : 8);
  put_le32(out, is_rle4 ? 2 : 1);
  put_le32(out, static_cast<std::uint32_t>(runs.size()));
  put_le32(out, 2835);
  put_le32(out, 2835);
  put_le32(out, static_cast<std::uint32_t>(palette.size()));
  put_le32(out, 0);
  for (std::uint8_t v : palette) out += std::string{static_cast<char>(v), static_cast<char>(v), static_cast<char>(v), '\0'};
  return out + std::string(runs);
}

std::string grey_rows(const image::GreyImage& picture) {
  std::string rows;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    if (y > 0) rows += " / ";
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      if (x > 0) rows += ' ';
      rows += std::to_string(picture.pixels[std::size_t{y} * picture.width + x]);
    }
  }
  return rows;
}

// Grey levels rounded to black (0), mid grey (128) or white (255), for lossy pictures.
std::string rounded_rows(const image::GreyImage& picture) {
  image::GreyImage rounded = picture;
  for (auto& v : rounded.pixels) v = v < 64 ? 0 : v < 192 ? 128 : 255;
  return grey_rows(rounded);
}

Raster two_blocks() {
  Raster r(16, 8, 255);
  r.fill_rect(0, 0, 8, 8, 0);
  return r;
}

Raster corner(std::uint32_t w, std::uint32_t h) {
  Raster r(w, h);
  r.fill_rect(0, 0, 2, 1, 0);
  return r;
}

TEST(PictureVariantsTest, AreAcceptedWithTheirSizeAndDecodeAsShown) {
  const Raster frame = corner(5, 3);
  Raster next = frame;
  next.fill_rect(0, 0, 5, 3, 0);
  // Rows from the bottom. RLE8: a run of white, a run past the row's end, end of row; three indices
  // as they are (padded to even), a run of grey, end of row; a delta right by 3, a run of black,
  // end of picture.
  const std::string rle8_runs("\x05\x01\xFF\x00\x00\x00"
                              "\x00\x03\x00\x02\x00\x00\x02\x02\x00\x00"
                              "\x00\x02\x03\x00\x02\x00\x00\x01",
                              24);
  // RLE4: a run alternating black and white, end of row; five nibbles as they are (three bytes and
  // a pad), end of picture.
  const std::string rle4_runs("\x05\x01\x00\x00"
                              "\x00\x05\x11\x00\x10\x00\x00\x01",
                              12);
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;
    std::uint32_t width, height;
    std::string rows;  // the grey picture, top row first
    bool is_lossy = false;
  };
  const Case cases[] = {
      {"a lossless animation", animated_webp_of({frame, next}, true), "image/webp", 5, 3,
       "0 0 255 255 255 / 255 255 255 255 255 / 255 255 255 255 255"},
      {"a lossy animation", animated_webp_of({two_blocks(), Raster(16, 8, 128)}, false), "image/webp", 16, 8,
       grey_rows(*image::decode_grey(image::ImageFormat::png, png_of(two_blocks()), {})), true},
      {"a frame inside its canvas", webp_frame_on_canvas(lossless_webp_of(Raster(2, 1, 0)), 5, 3, 2, 2), "image/webp", 5,
       3, "255 255 255 255 255 / 255 255 255 255 255 / 255 255 0 0 255"},
      {"a CMYK jpeg", cmyk_jpeg_of(two_blocks(), JCS_CMYK), "image/jpeg", 16, 8,
       grey_rows(*image::decode_grey(image::ImageFormat::png, png_of(two_blocks()), {})), true},
      {"a YCCK jpeg", cmyk_jpeg_of(two_blocks(), JCS_YCCK), "image/jpeg", 16, 8,
       grey_rows(*image::decode_grey(image::ImageFormat::png, png_of(two_blocks()), {})), true},
      {"an RLE8 bmp", rle_bmp_of(5, 3, false, {0, 255, 128}, rle8_runs), "image/bmp", 5, 3,
       "255 255 255 0 0 / 0 128 0 128 128 / 255 255 255 255 255"},
      {"an RLE4 bmp", rle_bmp_of(5, 2, true, {0, 255}, rle4_runs), "image/bmp", 5, 2, "255 255 0 0 255 / 0 255 0 255 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sniffed = image::sniff_image(c.bytes);
    ASSERT_TRUE(sniffed);
    const auto picture = image::decode_grey(sniffed->format, c.bytes, tb::kToolDecodeLimits);
    EXPECT_TRUE(picture) << "decodes";
    if (picture) {
      EXPECT_EQ(c.is_lossy ? rounded_rows(*picture) : grey_rows(*picture), c.rows);
    }
    for (const char* operation : {"encode", "decode", "inspect"}) {
      auto response = run(make_request("image_base64", operation, base64(c.bytes)));
      EXPECT_TRUE(response) << operation << ": " << failure_of(response);
      if (!response) continue;
      EXPECT_EQ(text_of(response->data, "mime_type"), c.mime);
      EXPECT_EQ(number_of(response->data, "width"), c.width);
      EXPECT_EQ(number_of(response->data, "height"), c.height);
    }
  }
}

// The bytes with the last `cut` bytes left off: the headers stay readable, the frame's data does
// not all arrive.
std::string cut_short(std::string bytes, std::size_t cut) {
  bytes.resize(bytes.size() - cut);
  return bytes;
}

TEST(PictureVariantsTest, WebPFramesCutShortAreRefusedBeforeAnyPixelBuffer) {
  const Raster flat(1024, 1024, 90);
  const Raster other(1024, 1024, 30);
  const std::string lossless = lossless_webp_of(flat);
  const std::string animation = animated_webp_of({flat, other}, true);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case refused[] = {
      {"a lossless still cut short", cut_short(lossless, 8)},
      {"a lossless animation cut short", cut_short(animation, 8)},
      {"an animation whose lossy frame is too short for its macroblocks",
       webp_frame_on_canvas(lossy_webp_claiming(3000, 2000), 3002, 2002, 2, 2)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(image::read_image_size(image::ImageFormat::webp, c.bytes)) << "the header alone is readable";
    const std::uint64_t buffers = image::pixel_buffers_allocated_for_test();
    EXPECT_FALSE(image::decode_grey(image::ImageFormat::webp, c.bytes, tb::kToolDecodeLimits));
    EXPECT_EQ(image::pixel_buffers_allocated_for_test(), buffers) << "refused before decoding";
    EXPECT_EQ(failure_of(run(make_request("image_base64", "inspect", base64(c.bytes)))), "Base64 内容不是受支持的图片");
  }
  // Whole, the same pictures decode.
  for (const std::string& whole : {lossless, animation})
    EXPECT_TRUE(image::decode_grey(image::ImageFormat::webp, whole, tb::kToolDecodeLimits));
}

}  // namespace
// The file with its 16-bit big-endian width and height at `at` replaced.
std::string with_be_size(std::string bytes, std::size_t at, std::uint32_t width, std::uint32_t height) {
  bytes[at] = static_cast<char>(height >> 8), bytes[at + 1] = static_cast<char>(height & 0xFF);
  bytes[at + 2] = static_cast<char>(width >> 8), bytes[at + 3] = static_cast<char>(width & 0xFF);
  return bytes;
}

// An arithmetic-coded grey JPEG of the raster whose frame header then claims width × height.
std::string arithmetic_jpeg_claiming(const Raster& r, std::uint32_t width, std::uint32_t height) {
  std::string bytes = grey_jpeg_of(r, [](jpeg_compress_struct& info) { info.arith_code = TRUE; });
  const std::size_t frame = bytes.find("\xFF\xC9");  // arithmetic, sequential
  EXPECT_NE(frame, std::string::npos);
  // Marker, length, precision, then height and width.
  return with_be_size(std::move(bytes), frame + 5, width, height);
}

// A lossless WebP whose header claims width × height over the coded data of a small flat picture.
std::string lossless_webp_claiming(std::uint32_t width, std::uint32_t height) {
  std::string bytes = lossless_webp_of(Raster(4, 4, 0));
  constexpr std::size_t kSizeAt = 12 + 8 + 1;  // RIFF header, chunk header, signature byte
  const std::uint32_t packed = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[kSizeAt + 3])) << 24;
  const std::uint32_t claim = (packed & 0xF0000000u) | (width - 1) | (height - 1) << 14;
  for (std::size_t i = 0; i < 4; ++i) bytes[kSizeAt + i] = static_cast<char>((claim >> (8 * i)) & 0xFF);
  return bytes;
}

// A GIF of two colours whose screen claims width × height around a frame of one pixel.
std::string gif_screen_claiming(std::uint32_t width, std::uint32_t height) {
  std::string out = "GIF89a";
  put_le16(out, width);
  put_le16(out, height);
  out += static_cast<char>(0x80);  // a global table of two colours
  out += std::string("\0\0", 2);
  out += std::string("\0\0\0\xFF\xFF\xFF", 6);
  out += ',';
  put_le32(out, 0);
  put_le16(out, 1);
  put_le16(out, 1);
  out += '\0';
  out += static_cast<char>(2);  // minimum code size
  out += std::string("\x02\x44\x01\x00", 4);  // clear, index 0, end
  return out + ";";
}

// The BMP with another compression field.
std::string with_compression(std::string bmp, std::uint32_t compression) {
  std::string field;
  put_le32(field, compression);
  return bmp.replace(30, 4, field);
}

// Run-length rows that fill `width` × `height` at two bytes per 255 pixels, each row ended.
std::string full_runs(std::uint32_t width, std::uint32_t height) {
  std::string runs;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t left = width; left > 0;) {
      const std::uint32_t n = std::min<std::uint32_t>(left, 255);
      runs += static_cast<char>(n);
      runs += static_cast<char>(y % 2);
      left -= n;
    }
    runs += std::string("\x00\x00", 2);
  }
  return runs + std::string("\x00\x01", 2);
}

// Each file is a few hundred bytes whose header claims millions of pixels, all within the tools'
// pixel and byte limits: refused before any pixel buffer exists. The densest honest files of the
// same formats decode.
TEST(PictureVariantsTest, SmallFilesClaimingLargePicturesAreRefusedBeforeAnyPixelBuffer) {
  std::string sparse_runs;
  for (int i = 0; i < 100; ++i) sparse_runs += std::string("\x02\x01", 2);
  sparse_runs += std::string("\x00\x01", 2);
  struct Case {
    const char* name;
    image::ImageFormat format;
    std::string bytes;
  };
  const Case refused[] = {
      {"an RLE8 bmp of 5000 x 4000 in 260 bytes", image::ImageFormat::bmp, rle_bmp_of(5000, 4000, false, {0, 255}, sparse_runs)},
      {"an RLE4 bmp of 5000 x 4000 in 260 bytes", image::ImageFormat::bmp, rle_bmp_of(5000, 4000, true, {0, 255}, sparse_runs)},
      {"a bmp of 5000 x 4000 whose compression reads as negative", image::ImageFormat::bmp,
       with_compression(rle_bmp_of(5000, 4000, false, {0, 255}, sparse_runs), 0xFC000001u)},
      {"a lossless webp of 2000 x 1800", image::ImageFormat::webp, lossless_webp_claiming(2000, 1800)},
      {"a canvas of 3000 x 3000 around a frame of 2 x 1", image::ImageFormat::webp,
       webp_frame_on_canvas(lossless_webp_of(Raster(2, 1, 0)), 3000, 3000, 0, 0)},
      {"a gif screen of 6000 x 6000 around one pixel", image::ImageFormat::gif, gif_screen_claiming(6000, 6000)},
      {"an arithmetic-coded jpeg of 6000 x 6000", image::ImageFormat::jpeg, arithmetic_jpeg_claiming(Raster(16, 16, 90), 6000, 6000)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 400u);
    const auto size = image::read_image_size(c.format, c.bytes);
    ASSERT_TRUE(size) << "the header alone is readable";
    ASSERT_TRUE(image::within_decode_limits(*size, tb::kToolDecodeLimits)) << "within the tools' limits";
    const std::uint64_t buffers = image::pixel_buffers_allocated_for_test();
    EXPECT_FALSE(image::decode_grey(c.format, c.bytes, tb::kToolDecodeLimits));
    EXPECT_EQ(image::pixel_buffers_allocated_for_test(), buffers) << "refused before decoding";
    EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", base64(c.bytes)))), "二维码图片无法解码");
  }

  const Case decoded[] = {
      {"an RLE8 bmp of full runs", image::ImageFormat::bmp, rle_bmp_of(1020, 100, false, {0, 255}, full_runs(1020, 100))},
      {"a flat lossless webp of 2000 x 2000", image::ImageFormat::webp, lossless_webp_of(Raster(2000, 2000, 90))},
      {"a canvas the frame fills", image::ImageFormat::webp, webp_frame_on_canvas(lossless_webp_of(Raster(64, 64, 0)), 66, 66, 1, 1)},
      {"an arithmetic-coded jpeg", image::ImageFormat::jpeg, arithmetic_jpeg_claiming(Raster(64, 48, 90), 64, 48)},
  };
  for (const auto& c : decoded) {
    SCOPED_TRACE(c.name);
    const auto picture = image::decode_grey(c.format, c.bytes, tb::kToolDecodeLimits);
    ASSERT_TRUE(picture);
    const auto size = image::read_image_size(c.format, c.bytes);
    EXPECT_EQ(picture->width, size->width);
  }
}

}  // namespace vuru::test::toolbox
