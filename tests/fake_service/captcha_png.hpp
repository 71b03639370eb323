#pragma once
// A captcha picture for the fake service's human-verification challenges: the text drawn in a
// 5x7 pixel font (digits and capital letters; any other character as a box) on a light
// background with a few stray lines, as a PNG file (8-bit RGB, stored without compression).

#include <string>
#include <string_view>

namespace vuru::test {

// The PNG file's bytes.
std::string captcha_png(std::string_view text);
// "data:image/png;base64,..." of captcha_png(text).
std::string captcha_data_url(std::string_view text);

}  // namespace vuru::test
