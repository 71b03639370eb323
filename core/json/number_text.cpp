/*
 * Turns doubles into decimal text in two steps. std::to_chars gives the shortest round-trip
 * digits, which are held apart from the position of the decimal point; each of the two layouts
 * then places point, zeros and exponent around them. Both layouts write the sign first and deal
 * with zero themselves, so the digit step gets only positive magnitudes.
 */
#include "core/json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vuru::core::json {
namespace {

// Shortest round-trip digits of a finite, non-zero magnitude: value = 0.<digits> * 10^point.
struct Digits {
  // Ample room: the shortest round-trip form of a double has at most 17 significant digits.
  char buffer[32];
  std::size_t length = 0;
  int point = 0;  // position of the decimal point relative to the first digit
  std::string_view view() const { return {buffer, length}; }
};

// Needs a finite magnitude, since the parsing relies on the 'e' of the scientific form.
Digits shortest_digits(double magnitude) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  // The form is d[.ddd]e(+|-)XX.
  std::string_view s(text, static_cast<std::size_t>(result.ptr - text));
  const auto e = s.find('e');
  Digits d;
  for (char c : s.substr(0, e))
    if (c != '.') d.buffer[d.length++] = c;
  int exponent = 0;
  // std::from_chars accepts a leading '-' but not a '+', so only the plus is stepped over.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  // 1234.5 arrives as 1.2345e+03: digits 12345, exponent 3, point 4, that is 0.12345 * 10^4.
  d.point = exponent + 1;
  return d;
}

}  // namespace

void append_json_double(std::string& out, double value) {
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(magnitude);
  const auto length = static_cast<int>(d.length);
  const int k = d.point - length;  // value = digits * 10^k
  const int kk = d.point;
  if (k >= 0 && kk <= 16) {
    // 100 has the digit 1 and point 3, so two zeros are added: 100.0.
    out.append(d.view());
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(d.view().substr(0, static_cast<std::size_t>(kk)));
    out.push_back('.');
    out.append(d.view().substr(static_cast<std::size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
    // 0.00015 has digits 15 and point -3: three zeros follow "0.".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.view());
  } else {
    out.push_back(d.buffer[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(d.view().substr(1));
    }
    out.push_back('e');
    // The point moves behind the first digit, hence one less: 1.5e-7 has point -6.
    out += std::to_string(kk - 1);
  }
}

std::string display_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return out;
  }
  const Digits d = shortest_digits(magnitude);
  const auto length = static_cast<int>(d.length);
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.view());
  } else if (d.point < length) {
    out.append(d.view().substr(0, static_cast<std::size_t>(d.point)));
    out.push_back('.');
    out.append(d.view().substr(static_cast<std::size_t>(d.point)));
  } else {
    // No upper limit here: 1e20 is written as 1 and twenty zeros.
    out.append(d.view());
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  }
  return out;
}

}  // namespace vuru::core::json
