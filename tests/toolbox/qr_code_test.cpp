/*
 * Exercises the QR code tool both ways: text is turned into an SVG that is read back and checked,
 * and pictures are decoded to text. Most tests send a request through run and compare the
 * response's output, data fields or exact failure text. For round trips, the SVG is parsed into
 * modules, painted into a greyscale raster and wrapped as PNG, BMP or GIF before decoding.
 * Pictures from the qrencode program and library check the decoder against symbols the tool did
 * not draw. Helpers record a failure and carry on, while the tests stop where later lines need a
 * result.
 */
#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include <qrencode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <charconv>
#include <sstream>

#include "core/toolbox/tools.hpp"
#include "tests/toolbox/picture_files.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// The parts of the document that tests compare. Sizes and positions are in the SVG's own units,
// with the quiet zone included, so a module's x and y are never counted from the symbol's corner.
struct Svg {
  std::uint32_t side = 0;
  std::string background;
  std::string foreground;
  std::vector<std::array<std::uint32_t, 3>> modules;  // x, y, unit
};

// Reads back the document the tool writes, checking its fixed shape on the way (by hand: the path
// can be long).
Svg parse_svg(const std::string& svg) {
  Svg out;
  std::size_t at = 0;
  bool ok = true;
  // Consumes the literal at the cursor. The first mismatch is reported and clears ok; from then on
  // expect neither moves nor reports, so one fault does not produce a failure for every later
  // literal.
  const auto expect = [&](std::string_view literal) {
    if (ok && svg.compare(at, literal.size(), literal) == 0) {
      at += literal.size();
    } else if (ok) {
      ADD_FAILURE() << "expected " << literal << " at " << at << " in " << svg.substr(0, 300);
      ok = false;
    }
  };
  const auto number = [&] {
    std::uint32_t value = 0;
    // Without digits, from_chars returns its starting pointer, so the cursor stays put and the
    // value remains 0. Clearing ok also ends the module loop.
    const auto [end, error] = std::from_chars(svg.data() + at, svg.data() + svg.size(), value);
    if (error != std::errc{}) ok = false;
    at = static_cast<std::size_t>(end - svg.data());
    return value;
  };
  const auto quoted = [&] {
    const std::size_t close = svg.find('"', at);
    std::string text = svg.substr(at, close - at);
    at = close;
    return text;
  };
  expect(R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")");
  out.side = number();
  expect(R"(" height=")");
  // Each call to number moves the cursor past the digits, so these checks are also parsing steps:
  // removing one would leave the next literal misaligned.
  EXPECT_EQ(number(), out.side);
  expect(R"(" viewBox="0 0 )");
  EXPECT_EQ(number(), out.side);
  expect(" ");
  EXPECT_EQ(number(), out.side);
  expect(R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")");
  EXPECT_EQ(number(), out.side);
  expect(R"(" height=")");
  EXPECT_EQ(number(), out.side);
  expect(R"(" fill=")");
  out.background = quoted();
  expect(R"("/><path fill=")");
  out.foreground = quoted();
  expect(R"(" d=")");
  // A module is a closed square drawn as its own subpath, such as M48 48h12v12H48V48. The
  // lower-case commands are relative and give the side twice; H and V are absolute and must lead
  // back to the starting x and y.
  while (ok && at < svg.size() && svg[at] == 'M') {
    expect("M");
    const std::uint32_t x = number();
    expect(" ");
    const std::uint32_t y = number();
    expect("h");
    const std::uint32_t u = number();
    expect("v");
    EXPECT_EQ(number(), u);
    expect("H");
    EXPECT_EQ(number(), x);
    expect("V");
    EXPECT_EQ(number(), y);
    out.modules.push_back({x, y, u});
  }
  expect(R"("/></svg>)");
  // Nothing may follow the closing tag.
  EXPECT_EQ(at, svg.size());
  return out;
}

// Paints modules as 0 whatever the SVG's foreground is, and leaves the rest at the raster's
// initial value. With scale_down above 1 the divisions round down, so it should divide the module
// side exactly or modules lose their shape.
Raster rasterise(const Svg& svg, std::uint32_t scale_down = 1) {
  Raster r(svg.side / scale_down, svg.side / scale_down);
  for (const auto& [x, y, u] : svg.modules) r.fill_rect(x / scale_down, y / scale_down, u / scale_down, u / scale_down, 0);
  return r;
}

// A failed request is recorded and yields an empty Svg. EXPECT is used because gtest's ASSERT
// macros can only return from void functions.
Svg generated(std::string_view text, std::string_view options = "null") {
  auto response = run(make_request("qr_code", "generate", text, "", options));
  EXPECT_TRUE(response) << failure_of(response);
  if (!response) return {};
  return parse_svg(text_of(response->data, "svg"));
}

// Sends bare Base64, without a data URI prefix, through the command path.
std::string decode_failure(const std::string& picture) {
  return failure_of(run(make_request("qr_code", "decode", base64(picture))));
}

// Base64 of more than 6 MiB exceeds the command's input limit, so the picture limit is reached by
// calling the tool itself.
std::string direct_decode_failure(const std::string& picture) {
  return failure_of(tb::qr_code("decode", make_request("qr_code", "decode", base64(picture))));
}

TEST(QrCodeTest, GenerateWritesTheSvgAsADataUriWithItsDetails) {
  auto response = run(make_request("qr_code", "generate", "hello"));
  ASSERT_TRUE(response) << failure_of(response);
  const auto& data = response->data;
  const std::string svg = text_of(data, "svg");
  EXPECT_EQ(response->output, "data:image/svg+xml;base64," + base64(svg));
  EXPECT_EQ(text_of(data, "image_data_uri"), response->output);
  EXPECT_EQ(text_of(data, "content"), "hello");
  EXPECT_EQ(text_of(data, "error_correction"), "M");
  // The size reported is the one asked for, here the default, not the drawn side, which is rounded
  // up to whole pixels per module.
  EXPECT_EQ(number_of(data, "size"), 320);
  EXPECT_TRUE(response->warnings.empty());

  // A 21-module symbol and its quiet zone make 29 modules of ⌈320 / 29⌉ = 12 pixels.
  const Svg parsed = parse_svg(svg);
  EXPECT_EQ(parsed.side, 348u);
  EXPECT_EQ(parsed.foreground, "#111827");
  EXPECT_EQ(parsed.background, "#ffffff");
  ASSERT_FALSE(parsed.modules.empty());
  // Four quiet modules of 12 pixels put the first dark module at 48, 48.
  EXPECT_EQ(parsed.modules.front(), (std::array<std::uint32_t, 3>{48, 48, 12})) << "the finder's corner comes first";
  // The order is strict, so a module written twice fails here as well.
  for (std::size_t i = 1; i < parsed.modules.size(); ++i) {
    const auto& a = parsed.modules[i - 1];
    const auto& b = parsed.modules[i];
    EXPECT_TRUE(a[1] < b[1] || (a[1] == b[1] && a[0] < b[0])) << "row by row, left to right";
  }
}

TEST(QrCodeTest, GenerateOptions) {
  struct Case {
    const char* options;
    const char* level;
    long long size;
  };
  // Whole sizes out of range are clamped (50 to 128, 5000 to 1024), but a negative, fractional or
  // string size falls back to 320. Unknown levels and options that are not an object also give the
  // defaults instead of an error.
  const Case cases[] = {
      {R"({"error_correction":"h"})", "H", 320},      {R"({"error_correction":"q"})", "Q", 320},
      {R"({"error_correction":"L"})", "L", 320},      {R"({"error_correction":"medium"})", "M", 320},
      {R"({"error_correction":"x"})", "M", 320},      {R"({"error_correction":""})", "M", 320},
      {R"({"error_correction":7})", "M", 320},        {R"({"size":50})", "M", 128},
      {R"({"size":5000})", "M", 1024},                {R"({"size":500.5})", "M", 320},
      {R"({"size":-1})", "M", 320},                   {R"({"size":"600"})", "M", 320},
      {R"({"size":600})", "M", 600},                  {R"([1,2])", "M", 320},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto response = run(make_request("qr_code", "generate", "hello", "", c.options));
    ASSERT_TRUE(response) << failure_of(response);
    EXPECT_EQ(text_of(response->data, "error_correction"), c.level);
    EXPECT_EQ(number_of(response->data, "size"), c.size);
    const Svg svg = parse_svg(text_of(response->data, "svg"));
    // Rounding up means the drawing is never smaller than asked: size 600 over 29 modules takes 21
    // pixels each, a side of 609.
    EXPECT_GE(svg.side, static_cast<std::uint32_t>(c.size));
  }
}

TEST(QrCodeTest, ColoursAreCheckedAndWrittenAsGiven) {
  const Svg svg = generated("x", R"({"foreground":"#AB12ef","background":"#000000"})");
  EXPECT_EQ(svg.foreground, "#AB12ef");
  EXPECT_EQ(svg.background, "#000000");
  // In turn: too few digits, no leading #, a digit outside hex, too many digits, and both colours
  // wrong at once, which still gives the one message.
  for (const char* options : {R"({"foreground":"#111"})", R"({"background":"ffffff"})", R"({"foreground":"#11182g"})",
                              R"({"foreground":"#1118270"})", R"({"foreground":"bad","background":"worse"})"}) {
    EXPECT_EQ(failure_of(run(make_request("qr_code", "generate", "x", "", options))), "二维码颜色必须是六位 Hex 颜色")
        << options;
  }
}

TEST(QrCodeTest, GenerateFailures) {
  EXPECT_EQ(failure_of(run(make_request("qr_code", "generate", ""))), "请输入二维码文本");
  EXPECT_EQ(failure_of(run(make_request("qr_code", "render", "x"))), "二维码操作无效");
  EXPECT_EQ(failure_of(run(make_request("qr_code", "", "x"))), "二维码操作无效");
  // Level H holds at most 1273 bytes.
  EXPECT_EQ(
      failure_of(run(make_request("qr_code", "generate", std::string(1500, 'e'), "", R"({"error_correction":"H"})"))),
      "二维码文本过长，无法使用当前容错率编码");
  EXPECT_TRUE(run(make_request("qr_code", "generate", std::string(1200, 'a'), "", R"({"error_correction":"L"})")));
}

TEST(QrCodeTest, GeneratedSymbolsDecodeBackThroughEveryPictureFormat) {
  // A lone space must survive untrimmed, multi-byte text must return intact, and text that looks
  // like JSON must come back as a string.
  const std::string texts[] = {" ", "https://example.com/path?q=1", "中文内容 ✓", "[1,2,3]", std::string(300, 'z')};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    for (const char* level : {"L", "H"}) {
      const Svg svg = generated(text, std::string(R"({"size":128,"error_correction":")") + level + "\"}");
      const Raster raster = rasterise(svg);
      for (const std::string& picture : {png_of(raster), bmp_of(raster), gif_of(raster)}) {
        // The prefix says PNG for the BMP and GIF pictures too, so decoding must go by the bytes
        // and not by the declared type.
        auto decoded = run(make_request("qr_code", "decode", "data:image/png;base64," + base64(picture)));
        ASSERT_TRUE(decoded) << failure_of(decoded);
        EXPECT_EQ(decoded->output, text);
        EXPECT_EQ(text_of(decoded->data, "content"), text);
        EXPECT_EQ(compact(member(decoded->data, "all_contents")), compact(boost::json::array{boost::json::string(text)}));
      }
    }
  }
  auto kinds = run(make_request("qr_code", "decode", base64(png_of(rasterise(generated("https://example.com"))))));
  ASSERT_TRUE(kinds);
  EXPECT_EQ(text_of(kinds->data, "content_type"), "url");
  // The whole key list is compared, so an added or renamed field fails here.
  EXPECT_EQ(keys_of(kinds->data), (std::vector<std::string>{"all_contents", "content", "content_type"}));
}

TEST(QrCodeTest, DecodesPicturesMadeByTheQrencodeProgram) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vuru-qr-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "code.png";
  // The single quotes keep the shell from treating the ? in the text as a wildcard.
  const std::string command = "qrencode -s 5 -m 4 -l Q -o '" + file.string() + "' 'vuru://open?id=42' 2>/dev/null";
  // A non-zero status of whatever cause skips the test. GTEST_SKIP returns at once, so the
  // directory has to be removed first.
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "the qrencode program is not installed (scripts/install-deps adds it)";
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove_all(dir);
  auto decoded = run(make_request("qr_code", "decode", base64(bytes.str())));
  ASSERT_TRUE(decoded) << failure_of(decoded);
  EXPECT_EQ(decoded->output, "vuru://open?id=42");
  EXPECT_EQ(text_of(decoded->data, "content_type"), "deep_link");
}

TEST(QrCodeTest, TwoCodesAreBothReportedAndADamagedOneIsNotACode) {
  const Raster first = rasterise(generated("first code", R"({"size":128})"));
  const Raster second = rasterise(generated("second code", R"({"size":128})"));
  // Copies both pictures row by row onto one canvas, 40 pixels apart and aligned at the top. The
  // gap adds to the quiet zones each picture already has. Row offsets are computed as size_t, so
  // the product is not cut to 32 bits.
  const auto side_by_side = [](const Raster& a, const Raster& b) {
    Raster both(a.width + b.width + 40, std::max(a.height, b.height));
    for (std::uint32_t y = 0; y < a.height; ++y)
      for (std::uint32_t x = 0; x < a.width; ++x) both.grey[std::size_t{y} * both.width + x] = a.grey[std::size_t{y} * a.width + x];
    for (std::uint32_t y = 0; y < b.height; ++y)
      for (std::uint32_t x = 0; x < b.width; ++x)
        both.grey[std::size_t{y} * both.width + a.width + 40 + x] = b.grey[std::size_t{y} * b.width + x];
    return both;
  };
  auto both = run(make_request("qr_code", "decode", base64(png_of(side_by_side(first, second)))));
  ASSERT_TRUE(both) << failure_of(both);
  const auto& all = member(both->data, "all_contents").as_array();
  ASSERT_EQ(all.size(), 2u);
  // Two different entries, each one of the two texts, means both were found; their order is left
  // open.
  EXPECT_NE(all[0], all[1]);
  for (const auto& text : all) EXPECT_TRUE(text == "first code" || text == "second code") << text;
  // With several codes, the output is the first entry of the list.
  EXPECT_EQ(both->output, std::string(all[0].as_string()));

  // A level-L symbol with a block of data modules inverted (finders, timing and format bits stay)
  // does not survive error correction. The detector of this build (ZXing 1.4) does not report
  // such a code at all, so it counts as no code: alone it is "not found", beside a good code the
  // good one is the answer.
  const Svg low = generated("second code", R"({"size":128,"error_correction":"L"})");
  Raster damaged = rasterise(low);
  // The third value of a module is its side in pixels: 29 modules at size 128 make it 5.
  const std::uint32_t unit = low.modules.front()[2];
  // The 4 skips the quiet zone, so modules 12 to 19 are inverted each way, pixels 80 to 119. In a
  // 21-module symbol this corner has no finder. The 64 modules touch at least eight codewords, and
  // level L can correct two at this size.
  for (std::uint32_t y = (4 + 12) * unit; y < (4 + 20) * unit; ++y)
    for (std::uint32_t x = (4 + 12) * unit; x < (4 + 20) * unit; ++x) {
      auto& p = damaged.grey[std::size_t{y} * damaged.width + x];
      p = static_cast<std::uint8_t>(255 - p);
    }
  EXPECT_EQ(decode_failure(png_of(damaged)), "图片中没有识别到二维码");
  auto with_good = run(make_request("qr_code", "decode", base64(png_of(side_by_side(first, damaged)))));
  ASSERT_TRUE(with_good) << failure_of(with_good);
  EXPECT_EQ(with_good->output, "first code");
}

TEST(QrCodeTest, DecodeFailures) {
  // Without a comma the URI has no content part at all; with a comma and nothing after it, or with
  // blanks alone, the content counts as empty.
  EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", "data:image/png"))), "Data URI 缺少 Base64 内容");
  EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", "not base64!"))), "内容不是有效 Base64");
  EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", "data:,"))), "图片内容为空");
  EXPECT_EQ(failure_of(run(make_request("qr_code", "decode", "   "))), "图片内容为空");
  EXPECT_EQ(direct_decode_failure(std::string(10 * 1024 * 1024 + 1, 'x')), "图片不能超过 10 MiB");
  EXPECT_EQ(decode_failure("plain text, no picture"), "二维码图片无法解码");
  // The explicit length keeps the NUL in the four-byte little-endian TIFF mark, where a plain C
  // string would end early.
  EXPECT_EQ(decode_failure(std::string("II\x2A\x00", 4) + std::string(64, '\0')), "二维码图片无法解码")
      << "a format without a decoder";
  // A PNG's signature and header chunk take 33 bytes, so the cut at 40 leaves a readable header
  // without its image data.
  EXPECT_EQ(decode_failure(png_of(Raster(40, 40)).substr(0, 40)), "二维码图片无法解码");
  // A picture that decodes but holds no symbol gets a different message from one that cannot be
  // decoded.
  EXPECT_EQ(decode_failure(png_of(Raster(64, 64))), "图片中没有识别到二维码");
  // The header's size is refused before anything is decompressed (the image data here is junk).
  EXPECT_EQ(decode_failure(png_with(8001, 5000, "junk")), "图片像素数量超过安全上限");

  // Exactly 10 MiB passes the byte limit (and then fails as a picture).
  std::string padded = png_of(Raster(8, 8));
  // The zeros come after the complete PNG and do not stop it decoding, hence the "no code" answer
  // and not the undecodable one.
  padded.resize(10 * 1024 * 1024, '\0');
  EXPECT_EQ(direct_decode_failure(padded), "图片中没有识别到二维码");
}

TEST(QrCodeTest, PayloadsThatAreNotUtf8AreRefused) {
  // A Latin-1 byte in 8-bit mode, encoded with the library directly: the tool only takes UTF-8.
  const std::string latin1 = "caf\xE9";
  // Version 0 lets the library choose the smallest symbol that fits. The byte E9 opens a
  // three-byte UTF-8 sequence that nothing completes, so the payload is ill-formed.
  QRcode* code = QRcode_encodeData(static_cast<int>(latin1.size()), reinterpret_cast<const unsigned char*>(latin1.data()),
                                   0, QR_ECLEVEL_M);
  ASSERT_NE(code, nullptr);
  // Four quiet modules on each side add 8 to the width.
  const std::uint32_t unit = 6, side = static_cast<std::uint32_t>(code->width + 8) * unit;
  Raster raster(side, side);
  // The lowest bit of each byte in data says whether the module is dark; the other bits describe
  // its role and must be masked off.
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1)
        raster.fill_rect(static_cast<std::uint32_t>(x + 4) * unit, static_cast<std::uint32_t>(y + 4) * unit, unit, unit, 0);
  // The caller owns the symbol, and data goes with it, so it is freed only after the last module
  // is painted.
  QRcode_free(code);
  EXPECT_EQ(decode_failure(png_of(raster)), "二维码内容不是 UTF-8 文本");
}

TEST(QrCodeTest, ContentClassification) {
  struct Case {
    const char* text;
    const char* type;
  };
  const Case cases[] = {
      {"https://example.com", "url"}, {"http://", "url"},         {"https:/", "text"},
      {"HTTP://EXAMPLE.COM", "deep_link"}, {"[1,2]", "json_or_text"}, {"{\"a\":1}", "json_or_text"},
      {"myapp://open", "deep_link"}, {"word", "text"},          {"", "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(tb::to_string(tb::classify_qr_content(c.text)), c.type) << c.text;
}

}  // namespace
}  // namespace vuru::test::toolbox
