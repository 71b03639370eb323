// The fake service's captcha picture is a PNG file the client's own decoder reads, of the size
// its text asks for, with each character's strokes drawn dark on the light background.

#include "tests/fake_service/captcha_png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/image/image.hpp"

namespace {

namespace image = vuru::core::image;

// Scale 5, a two-pixel margin, five columns and a gap per character (as the picture draws them).
constexpr std::uint32_t kScale = 5;
constexpr std::uint32_t kMargin = 2;

image::GreyImage decoded(const std::string& text) {
  const std::string png = vuru::test::captcha_png(text);
  const auto sniffed = image::sniff_image(png);
  EXPECT_TRUE(sniffed && sniffed->format == image::ImageFormat::png);
  auto grey = image::decode_grey(image::ImageFormat::png, png, image::DecodeLimits{});
  EXPECT_TRUE(grey.has_value());
  return grey.value_or(image::GreyImage{});
}

// The grey value at the centre of the font pixel (column, row) of character `index`.
std::uint8_t font_pixel(const image::GreyImage& picture, std::size_t index, std::uint32_t column, std::uint32_t row) {
  const std::uint32_t x = (kMargin + static_cast<std::uint32_t>(index) * 6 + column) * kScale + kScale / 2;
  // Odd characters sit half a font pixel higher; the centre's upper half stays inside the stroke.
  const std::uint32_t y = (kMargin + row) * kScale + (index % 2 == 0 ? kScale / 2 : 0);
  return picture.pixels.at(static_cast<std::size_t>(y) * picture.width + x);
}

TEST(CaptchaPng, DecodesToThePictureOfItsText) {
  struct Case {
    std::string text;
    std::uint32_t width;
  };
  for (const Case& c : {Case{"7K3Q", (4 * 6 - 1 + 2 * kMargin) * kScale}, Case{"0", (6 - 1 + 2 * kMargin) * kScale},
                        Case{"AB12CD", (6 * 6 - 1 + 2 * kMargin) * kScale}}) {
    SCOPED_TRACE(c.text);
    const image::GreyImage picture = decoded(c.text);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, (7 + 2 * kMargin) * kScale);
    ASSERT_EQ(picture.pixels.size(), static_cast<std::size_t>(picture.width) * picture.height);
    // The corner is background.
    EXPECT_GT(picture.pixels.front(), 200);
  }
}

TEST(CaptchaPng, DrawsEachCharactersStrokes) {
  const image::GreyImage picture = decoded("7K3Q");
  ASSERT_FALSE(picture.pixels.empty());
  // "7": the whole top row, and the gap column beside it is background.
  for (std::uint32_t column = 0; column < 5; ++column) EXPECT_LT(font_pixel(picture, 0, column, 0), 100) << column;
  EXPECT_GT(font_pixel(picture, 0, 5, 0), 150);
  // "K": the left stem on every row, the middle of the top row empty.
  for (std::uint32_t row = 0; row < 7; ++row) EXPECT_LT(font_pixel(picture, 1, 0, row), 100) << row;
  EXPECT_GT(font_pixel(picture, 1, 2, 0), 150);
  // "Q": its tail at the bottom right, and its top left corner empty.
  EXPECT_LT(font_pixel(picture, 3, 4, 6), 100);
  EXPECT_GT(font_pixel(picture, 3, 0, 0), 150);
}

}  // namespace
