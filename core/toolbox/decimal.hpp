#pragma once
// Decimal: the 128-bit decimal layout of the exchange-rate tool: a sign, a 96-bit mantissa and a
// scale of 0..28 (value = mantissa / 10^scale). Arithmetic rounds half to even and reports
// overflow as nothing; no binary floating point is involved anywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuru::core::toolbox::detail {

struct Decimal {
  static constexpr unsigned kMaxScale = 28;

  bool negative = false;
  unsigned __int128 mantissa = 0;  // below 2^96
  unsigned scale = 0;

  bool is_zero() const noexcept { return mantissa == 0; }

  // Plain form ("[+-]digits[.digits]", "_" between digits ignored; more digits than fit are
  // rounded), then, for a text with "e" or "E", mantissa "e" exponent. Nothing when neither reads
  // or the value does not fit.
  static std::optional<Decimal> parse(std::string_view text);

  // Trailing fraction zeros dropped, no sign on zero, plain notation.
  std::string to_string() const;
};

std::optional<Decimal> multiply(const Decimal& a, const Decimal& b);
// As many fraction digits as fit; `b` must not be zero.
std::optional<Decimal> divide(const Decimal& a, const Decimal& b);

}  // namespace vuru::core::toolbox::detail
