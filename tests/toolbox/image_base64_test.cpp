#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <jpeglib.h>
#include <webp/encode.h>

#include "core/image/image.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/jpeg_files.hpp"
#include "tests/toolbox/picture_files.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

namespace image = vuru::core::image;

std::string webp_of(const Raster& r) {
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t v : r.grey) rgb.insert(rgb.end(), {v, v, v});
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(r.width), static_cast<int>(r.height),
                                                 static_cast<int>(r.width * 3), &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

Raster pattern(std::uint32_t w, std::uint32_t h) {
  Raster r(w, h);
  r.fill_rect(0, 0, w / 2, h / 2, 0);
  return r;
}

TEST(ImageBase64Test, EveryAcceptedFormatReportsItsRealTypeAndSize) {
  const Raster r = pattern(7, 5);
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;
  };
  const Case cases[] = {
      {"png", png_of(r), "image/png"},        {"jpeg", grey_jpeg_of(r), "image/jpeg"},
      {"gif", gif_of(r), "image/gif"},        {"webp", webp_of(r), "image/webp"},
      {"bmp", bmp_of(r), "image/bmp"},        {"ico with a bitmap", ico_of(r, false), "image/x-icon"},
      {"ico with a png", ico_of(r, true), "image/x-icon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* operation : {"encode", "decode", "inspect"}) {
      // The media type the input claims does not count.
      auto response = run(make_request("image_base64", operation, "data:image/png;base64," + base64(c.bytes)));
      ASSERT_TRUE(response) << failure_of(response);
      const std::string uri = std::string("data:") + c.mime + ";base64," + base64(c.bytes);
      EXPECT_EQ(response->output, uri);
      EXPECT_EQ(text_of(response->data, "data_uri"), uri);
      EXPECT_EQ(text_of(response->data, "mime_type"), c.mime);
      EXPECT_EQ(number_of(response->data, "byte_size"), static_cast<long long>(c.bytes.size()));
      EXPECT_EQ(number_of(response->data, "width"), 7);
      EXPECT_EQ(number_of(response->data, "height"), 5);
      EXPECT_EQ(keys_of(response->data), (std::vector<std::string>{"byte_size", "data_uri", "height", "mime_type", "width"}));
    }
  }
}

TEST(ImageBase64Test, InputForms) {
  // A GIF whose Base64 needs padding.
  std::string gif;
  for (std::uint32_t w = 2; gif.empty() || gif.size() % 3 == 0; ++w) gif = gif_of(pattern(w, 2));
  // Unpadded Base64 and white space around the text are accepted; the output is padded.
  std::string unpadded = base64(gif, false);
  auto response = run(make_request("image_base64", "inspect", " \n" + unpadded + "\t "));
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->output, "data:image/gif;base64," + base64(gif));
  EXPECT_TRUE(run(make_request("image_base64", "inspect", "data:;base64," + base64(gif))));
  EXPECT_TRUE(run(make_request("image_base64", "inspect", "data:text/plain," + base64(gif))));

  const std::string encoded = base64(gif);
  struct Case {
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {encoded.substr(0, 8) + "\n" + encoded.substr(8), "内容不是有效 Base64"},
      {"data:", "Data URI 缺少 Base64 内容"},
      {"data:image/png;base64", "Data URI 缺少 Base64 内容"},
      {"data", "无法识别图片真实格式"},
      {"   ", "图片内容为空"},
      {base64(std::string(16, 'x')).substr(0, 4) + "-_", "内容不是有效 Base64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of(run(make_request("image_base64", "encode", c.input))), c.message) << c.input;
}

TEST(ImageBase64Test, FormatChecksComeBeforeDecoding) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {std::string("MM\x00\x2A", 4) + std::string(32, '\0'), "当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO"},
      {std::string("II\x2A\x00", 4) + std::string(32, '\0'), "当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO"},
      {"qoif" + std::string(32, '\0'), "当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO"},
      {"P6 3 2 255", "当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO"},
      {std::string("\x00\x00\x00\x1C" "ftypavif", 12), "当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO"},
      {"just some text", "无法识别图片真实格式"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of(run(make_request("image_base64", "encode", base64(c.bytes)))), c.message);
  // Base64 of that many bytes exceeds the command's input limit, so the tool is called itself.
  EXPECT_EQ(failure_of(tb::image_base64("encode", make_request("image_base64", "encode",
                                                                base64(std::string(10 * 1024 * 1024 + 1, 'x'))))),
            "图片不能超过 10 MiB");
  std::string at_limit = png_of(pattern(4, 4));
  at_limit.resize(10 * 1024 * 1024, '\0');
  EXPECT_TRUE(tb::image_base64("inspect", make_request("image_base64", "inspect", base64(at_limit))))
      << "exactly 10 MiB is allowed (trailing bytes after the picture do not matter)";
}

TEST(ImageBase64Test, UndecodablePicturesNameTheOperation) {
  const std::string truncated = png_of(pattern(20, 20)).substr(0, 33 + 8);  // signature and header only
  for (const std::string& bytes : {truncated, std::string("\xFF\xD8\xFF\xE0garbage", 11), std::string("BMxxxx"),
                                   std::string("GIF89a\x01", 7), std::string("RIFF\x04\0\0\0WEBP", 12),
                                   std::string("\x00\x00\x01\x00\x00\x00", 6)}) {
    EXPECT_EQ(failure_of(run(make_request("image_base64", "encode", base64(bytes)))), "无法解码图片，请检查文件内容");
    EXPECT_EQ(failure_of(run(make_request("image_base64", "decode", base64(bytes)))), "Base64 内容不是受支持的图片");
    EXPECT_EQ(failure_of(run(make_request("image_base64", "inspect", base64(bytes)))), "Base64 内容不是受支持的图片");
  }
  EXPECT_EQ(failure_of(run(make_request("image_base64", "convert", ""))), "图片 Base64 操作无效")
      << "checked before the input";
}

TEST(ImageBase64Test, ThePixelLimitIsCheckedOnTheHeaderBeforeAnyDecoding) {
  // 8000 × 5000 is exactly the limit; one column more is refused. The image data is not valid, so
  // reaching the decoder would give the decoding message instead.
  EXPECT_EQ(failure_of(run(make_request("image_base64", "encode", base64(png_with(8000, 5000, "junk"))))),
            "无法解码图片，请检查文件内容");
  EXPECT_EQ(failure_of(run(make_request("image_base64", "encode", base64(png_with(8001, 5000, "junk"))))),
            "图片像素数量超过安全上限");
  // A bomb: a header of 100000 × 100000 pixels in a few dozen bytes.
  EXPECT_EQ(failure_of(run(make_request("image_base64", "inspect", base64(png_with(100000, 100000, "\x78\x9c"))))),
            "图片像素数量超过安全上限");
  std::string huge_gif = gif_of(pattern(2, 2));
  huge_gif[6] = '\xFF', huge_gif[7] = '\xFF', huge_gif[8] = '\xFF', huge_gif[9] = '\xFF';
  EXPECT_EQ(failure_of(run(make_request("image_base64", "inspect", base64(huge_gif)))), "图片像素数量超过安全上限");

  EXPECT_TRUE(tb::check_pixel_limit(8000, 5000));
  EXPECT_FALSE(tb::check_pixel_limit(8001, 5000));
  EXPECT_FALSE(tb::check_pixel_limit(0xFFFFFFFFu, 0xFFFFFFFFu)) << "the product is taken in 64 bits";
}

// A 290-byte BMP whose header declares a 32-bit picture of width × height and whose pixels are
// missing.
std::string bmp_header_only(std::uint32_t width, std::uint32_t height) {
  std::string out = "BM";
  put_le32(out, 290);
  put_le32(out, 0);
  put_le32(out, 54);
  put_le32(out, 40);
  put_le32(out, width);
  put_le32(out, height);
  put_le16(out, 1);
  put_le16(out, 32);
  for (int i = 0; i < 6; ++i) put_le32(out, 0);
  out.resize(290, '\0');
  return out;
}

TEST(ImageBase64Test, TheDecodedByteLimitIsCheckedOnTheHeaderBeforeAnyDecoding) {
  // 262160 × 146 is under the pixel limit, but a 32-bit picture of that size would take several
  // hundred megabytes to decode. Reaching the decoder would give the decoding message instead.
  const std::string bomb = bmp_header_only(262160, 146);
  ASSERT_TRUE(tb::check_pixel_limit(262160, 146));
  EXPECT_EQ(failure_of(run(make_request("image_base64", "encode", base64(bomb)))), "图片像素数量超过安全上限");
  EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", base64(bomb)))), "图片像素数量超过安全上限");
  EXPECT_FALSE(tb::check_decode_limits(bomb));
  // A smaller picture of the same kind passes the limits and reaches the decoder.
  EXPECT_TRUE(tb::check_decode_limits(bmp_header_only(4096, 1024)));
  EXPECT_NE(failure_of(run(make_request("image_base64", "encode", base64(bmp_header_only(4096, 1024))))),
            "图片像素数量超过安全上限");
  // Both tools leave the command's thread: without a pool they are not offered.
  const tb::ToolboxContext no_pool;
  EXPECT_EQ(failure_of(run(make_request("image_base64", "encode", base64(bomb)), no_pool)),
            "该开发者工具暂未提供：image_base64");
  EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", base64(bomb)), no_pool)), "该开发者工具暂未提供：qr_code");
}

// The bytes from the start through the header of the first scan, and `extra` bytes of its data.
std::string jpeg_cut_after_scan_header(const std::string& jpeg, std::size_t extra) {
  const std::size_t sos = jpeg.find("\xFF\xDA");
  const std::size_t length = static_cast<unsigned char>(jpeg[sos + 2]) << 8 | static_cast<unsigned char>(jpeg[sos + 3]);
  return jpeg.substr(0, sos + 2 + length + extra);
}

// A 70-byte icon whose bitmap claims 2,752,520 × 6 pixels of 32 bits and holds 8 bytes of them.
std::string icon_claiming_more_rows_than_it_holds() {
  std::string dib;
  put_le32(dib, 40);
  put_le32(dib, 2752520);
  put_le32(dib, 12);  // colour rows and mask rows
  put_le16(dib, 1);
  put_le16(dib, 32);
  for (int i = 0; i < 6; ++i) put_le32(dib, 0);
  dib.append(8, '\x7F');
  std::string out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, 1);
  out += std::string("\x00\x06\x00\x00", 4);
  put_le16(out, 1);
  put_le16(out, 32);
  put_le32(out, static_cast<std::uint32_t>(dib.size()));
  put_le32(out, 6 + 16);
  return out + dib;
}

// A 35-byte GIF whose screen and only frame are 6000 × 5500 pixels, with two bytes of LZW data.
std::string gif_claiming_a_large_frame() {
  std::string out = "GIF89a";
  put_le16(out, 6000);
  put_le16(out, 5500);
  out += static_cast<char>(0x80);  // a global table of two colours
  out += std::string("\0\0", 2);
  out += std::string("\0\0\0\xFF\xFF\xFF", 6);
  out += ',';
  put_le32(out, 0);
  put_le16(out, 6000);
  put_le16(out, 5500);
  out += '\0';
  out += static_cast<char>(2);  // minimum code size
  out += std::string("\x02\x44\x01\x00", 4);
  return out + ";";
}

// A lossy WebP whose key frame claims 6000 × 5500 pixels and holds 20 bytes after its header.
std::string lossy_webp_claiming_a_large_frame() {
  std::string frame = std::string("\x50\x01\x00\x9D\x01\x2A", 6);  // key frame, shown, 10-byte first partition
  put_le16(frame, 6000);
  put_le16(frame, 5500);
  frame.append(20, '\x55');
  std::string out = "RIFF";
  put_le32(out, static_cast<std::uint32_t>(4 + 8 + frame.size()));
  out += "WEBPVP8 ";
  put_le32(out, static_cast<std::uint32_t>(frame.size()));
  return out + frame;
}

std::string lossy_webp_of(const Raster& r) {
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t v : r.grey) rgb.insert(rgb.end(), {v, v, v});
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeRGB(rgb.data(), static_cast<int>(r.width), static_cast<int>(r.height), static_cast<int>(r.width * 3), 10, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

TEST(ImageBase64Test, PicturesTooShortForTheirRowsAreRefusedBeforeAnyPixelBuffer) {
  const Raster r = pattern(5, 3);  // 15 bytes a row, padded to 16
  const std::string bmp = bmp_of(r);
  const std::string large_jpeg = grey_jpeg_of(pattern(2048, 2048));
  // The icon's bitmap without its mask and one byte short of its last colour row; the directory
  // entry gives the shorter size.
  std::string short_icon = ico_of(r, false).substr(0, 6 + 16 + 40 + 16 * 2 + 14);
  std::string entry_size;
  put_le32(entry_size, 40 + 16 * 2 + 14);
  short_icon.replace(6 + 8, 4, entry_size);
  struct Case {
    const char* name;
    image::ImageFormat format;
    std::string bytes;
  };
  const Case refused[] = {
      {"the 70-byte icon", image::ImageFormat::ico, icon_claiming_more_rows_than_it_holds()},
      {"a bitmap header without rows", image::ImageFormat::bmp, bmp_header_only(4096, 1024)},
      {"a bitmap one byte short of its last row", image::ImageFormat::bmp, bmp.substr(0, bmp.size() - 2)},
      {"an icon bitmap one byte short", image::ImageFormat::ico, short_icon},
      {"a png of four data bytes", image::ImageFormat::png, png_with(8000, 5000, "junk")},
      {"a jpeg cut after its scan header", image::ImageFormat::jpeg, jpeg_cut_after_scan_header(large_jpeg, 64)},
      {"the 35-byte gif", image::ImageFormat::gif, gif_claiming_a_large_frame()},
      {"a lossy webp of 30 bytes", image::ImageFormat::webp, lossy_webp_claiming_a_large_frame()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(image::read_image_size(c.format, c.bytes)) << "the header alone is readable";
    const std::uint64_t buffers = image::pixel_buffers_allocated_for_test();
    EXPECT_FALSE(image::decode_grey(c.format, c.bytes, tb::kToolDecodeLimits));
    EXPECT_EQ(image::pixel_buffers_allocated_for_test(), buffers) << "refused before decoding";
  }
  EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", base64(icon_claiming_more_rows_than_it_holds())))),
            "二维码图片无法解码");

  // The last row may end without its padding; a complete picture of much data decodes, and so do
  // flat pictures coded in a few bytes a row.
  const Raster flat(2048, 2048, 90);
  const Case decoded[] = {
      {"a bitmap without its last padding byte", image::ImageFormat::bmp, bmp.substr(0, bmp.size() - 1)},
      {"a jpeg of 2048 × 2048", image::ImageFormat::jpeg, large_jpeg},
      {"a flat lossy webp", image::ImageFormat::webp, lossy_webp_of(flat)},
      {"a flat lossless webp", image::ImageFormat::webp, webp_of(flat)},
      {"a gif", image::ImageFormat::gif, gif_of(pattern(300, 200))},
  };
  for (const auto& c : decoded) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(image::decode_grey(c.format, c.bytes, tb::kToolDecodeLimits));
  }
}

// The peak resident size of a child process that runs `work`, above what this process held when
// it made the child (in KiB).
long child_peak_growth_kib(const std::function<void()>& work) {
  long resident_pages = 0;
  {
    std::ifstream statm("/proc/self/statm");
    long size_pages = 0;
    statm >> size_pages >> resident_pages;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  return usage.ru_maxrss - resident_pages * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A PNG whose text or palette chunk before the image data claims 839 MB in a file of 200 bytes: libpng would make a buffer of the claimed size before it finds the bytes missing. The
// file is refused as unreadable without that buffer; the same file with honest lengths reads.
TEST(ImageBase64Test, AChunkClaimingMoreThanTheFileHoldsIsRefusedBeforeItIsRead) {
  const std::string whole = png_of(pattern(8, 8));
  constexpr std::size_t kHeaderEnd = 8 + 25;  // the signature and the header chunk
  constexpr std::uint32_t kClaimedBytes = 839'000'000;
  for (const std::string_view type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    SCOPED_TRACE(std::string(type));
    std::string data = "Comment";
    data += '\0';
    data.append(40, 'x');
    std::string chunk;
    png_chunk(chunk, type, data);
    std::string honest = whole;
    honest.insert(kHeaderEnd, chunk);
    ASSERT_TRUE(image::decode_grey(image::ImageFormat::png, honest, tb::kToolDecodeLimits));

    std::string claiming = honest;
    std::string length;
    put_be32(length, kClaimedBytes);
    claiming.replace(kHeaderEnd, 4, length);
    EXPECT_LT(claiming.size(), 256u);
    EXPECT_FALSE(image::read_image_size(image::ImageFormat::png, claiming));
    EXPECT_FALSE(image::decode_grey(image::ImageFormat::png, claiming, tb::kToolDecodeLimits));
    EXPECT_EQ(failure_of(run(make_request("image_base64", "inspect", base64(claiming)))), "Base64 内容不是受支持的图片");
    const long growth_kib = child_peak_growth_kib([&] {
      (void)image::read_image_size(image::ImageFormat::png, claiming);
      (void)image::decode_grey(image::ImageFormat::png, claiming, tb::kToolDecodeLimits);
    });
    ASSERT_GE(growth_kib, -1024 * 1024) << "the child did not end";
    EXPECT_LT(growth_kib, 64 * 1024) << "a buffer of the claimed size was made";
  }
  // Image data cut short still leaves the header readable.
  EXPECT_TRUE(image::read_image_size(image::ImageFormat::png, whole.substr(0, whole.size() - 30)));
}

TEST(ImageBase64Test, DetectionByLeadingBytes) {
  EXPECT_EQ(*tb::detect_image_mime(std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  EXPECT_EQ(*tb::detect_image_mime("GIF87a"), "image/gif");
  EXPECT_EQ(*tb::detect_image_mime("RIFF1234WEBP"), "image/webp");
  EXPECT_EQ(*tb::detect_image_mime("BM"), "image/bmp");
  EXPECT_EQ(*tb::detect_image_mime(std::string("\x00\x00\x01\x00", 4)), "image/x-icon");
  EXPECT_EQ(failure_of(tb::detect_image_mime("RIFF1234WAVE")), "无法识别图片真实格式");
  EXPECT_EQ(failure_of(tb::detect_image_mime("#?RADIANCE")), "当前只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO");
  EXPECT_EQ(failure_of(tb::detect_image_mime("#xRADIANCE")), "无法识别图片真实格式");
}

}  // namespace
}  // namespace vuru::test::toolbox
