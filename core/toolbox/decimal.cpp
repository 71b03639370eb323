/*
 * Does decimal arithmetic on a sign, an integer mantissa below 2^96 and a count of fraction
 * digits. Parsing and multiplying build the exact value as a GMP integer and hand it to one helper
 * that rounds it into that shape; division looks for the largest usable scale itself. Rounding is
 * to nearest with ties to even. Unreadable text and values whose integer part is too large come
 * back as an empty optional.
 */
#include "core/toolbox/decimal.hpp"

#include <gmp.h>

#include <algorithm>

namespace vuru::core::toolbox::detail {
namespace {

// A GMP integer that frees itself.
class Big {
 public:
  Big() { mpz_init(v_); }
  // GMP takes an unsigned long at a time, so the value is loaded as high half * 2^64 + low half.
  // This relies on a 64-bit unsigned long.
  explicit Big(unsigned __int128 value) {
    mpz_init(v_);
    mpz_set_ui(v_, static_cast<unsigned long>(value >> 64));
    mpz_mul_2exp(v_, v_, 64);
    mpz_add_ui(v_, v_, static_cast<unsigned long>(value & 0xFFFFFFFFFFFFFFFFull));
  }
  // Copies duplicate the number itself. A memberwise copy would leave two objects clearing the
  // same storage.
  Big(const Big& other) { mpz_init_set(v_, other.v_); }
  Big& operator=(const Big& other) {
    mpz_set(v_, other.v_);
    return *this;
  }
  ~Big() { mpz_clear(v_); }

  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

 private:
  mpz_t v_;
};

Big power_of_ten(unsigned exponent) {
  Big p;
  mpz_ui_pow_ui(p.get(), 10, exponent);
  return p;
}

// The first value that no longer fits, 2^96, built once on first use. Comparisons against it must
// therefore be strict.
const Big& limit_96() {
  static const Big limit = [] {
    Big b;
    mpz_setbit(b.get(), 96);
    return b;
  }();
  return limit;
}

// n / d rounded to the nearest integer, a tie to the even one.
Big round_div(const Big& n, const Big& d) {
  // Doubling the remainder and comparing it with the divisor finds the half without fractions. 25
  // / 10 leaves 2 remainder 5, a tie on an even quotient, so 2 stays; 35 / 10 ties on 3 and
  // becomes 4. The divisor must be positive.
  Big q, r;
  mpz_fdiv_qr(q.get(), r.get(), n.get(), d.get());
  mpz_mul_2exp(r.get(), r.get(), 1);
  const int cmp = mpz_cmp(r.get(), d.get());
  if (cmp > 0 || (cmp == 0 && mpz_odd_p(q.get()))) mpz_add_ui(q.get(), q.get(), 1);
  return q;
}

// Expects a value from 0 to below 2^128; callers have already compared it with 2^96.
unsigned __int128 to_u128(const Big& b) {
  Big high, low;
  mpz_fdiv_q_2exp(high.get(), b.get(), 64);
  mpz_fdiv_r_2exp(low.get(), b.get(), 64);
  return (static_cast<unsigned __int128>(mpz_get_ui(high.get())) << 64) | mpz_get_ui(low.get());
}

// value / 10^scale (value >= 0, any scale) as a Decimal: digits beyond 28 fraction places or 96
// mantissa bits are rounded off; nothing when even the integer part does not fit.
std::optional<Decimal> fit(const Big& value, unsigned long scale, bool negative) {
  Big v = value;
  if (scale > Decimal::kMaxScale) {
    v = round_div(value, power_of_ten(static_cast<unsigned>(scale - Decimal::kMaxScale)));
    scale = Decimal::kMaxScale;
  }
  if (mpz_cmp(v.get(), limit_96().get()) >= 0) {
    // Drop the fewest digits that make it fit, rounding once from the exact value.
    const Big exact = v;
    bool fitted = false;
    // Only fraction digits may be dropped, so the loop ends at the scale. 2^96 with scale 1 fits
    // after one step, as 7922816251426433759354395034 with scale 0; with scale 0 there is nothing
    // to drop and the value is refused.
    for (unsigned k = 1; k <= scale; ++k) {
      v = round_div(exact, power_of_ten(k));
      if (mpz_cmp(v.get(), limit_96().get()) < 0) {
        scale -= k;
        fitted = true;
        break;
      }
    }
    if (!fitted) return std::nullopt;
  }
  Decimal d;
  d.mantissa = to_u128(v);
  d.scale = static_cast<unsigned>(scale);
  // A negative value that rounds to zero loses its sign, so no negative zero is produced.
  d.negative = negative && d.mantissa != 0;
  return d;
}

// Digits with at most one decimal point; "_" after the first character is ignored.
bool parse_plain(std::string_view text, Big& mantissa, unsigned long& scale, bool& negative) {
  negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The first character after the sign must be a digit or the point, which rules out a leading
  // underscore. 1_000.50 gives mantissa 100050 and scale 2; a lone point gets past here but fails
  // below for want of digits.
  if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return false;
  std::string digits;
  bool point = false;
  scale = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (point) ++scale;
    } else if (c == '.' && !point) {
      point = true;
    } else if (c != '_') {
      return false;
    }
  }
  if (digits.empty()) return false;
  mpz_set_str(mantissa.get(), digits.c_str(), 10);
  return true;
}

constexpr long kMaxExponent = 1000;

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  Big mantissa;
  unsigned long scale = 0;
  bool negative = false;
  if (parse_plain(text, mantissa, scale, negative)) return fit(mantissa, scale, negative);
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  if (!parse_plain(text.substr(0, e), mantissa, scale, negative)) return std::nullopt;
  std::string_view exponent_text = text.substr(e + 1);
  bool exponent_negative = false;
  if (!exponent_text.empty() && (exponent_text[0] == '+' || exponent_text[0] == '-')) {
    exponent_negative = exponent_text[0] == '-';
    exponent_text.remove_prefix(1);
  }
  if (exponent_text.empty() || exponent_text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long exponent = 0;
  // Stops growing at one past the limit, so an exponent of any length cannot overflow.
  for (char c : exponent_text) exponent = std::min(exponent * 10 + (c - '0'), kMaxExponent + 1);
  // Past the limit zero stays zero and a positive exponent is refused. A negative one goes on, cut
  // to the limit, which also bounds the power of ten that has to be computed.
  if (exponent > kMaxExponent) {
    if (mpz_sgn(mantissa.get()) == 0) return Decimal{};
    if (!exponent_negative) return std::nullopt;
  }
  if (exponent_negative) return fit(mantissa, scale + static_cast<unsigned long>(std::min(exponent, kMaxExponent)), negative);
  // The exponent first uses up fraction digits: 1.25e1 is mantissa 125 with scale 2 - 1 = 1, or
  // 12.5. Only what is left multiplies the mantissa, so 1.25e4 becomes 125 * 10^2 with scale 0.
  if (static_cast<unsigned long>(exponent) <= scale) return fit(mantissa, scale - static_cast<unsigned long>(exponent), negative);
  Big scaled;
  mpz_mul(scaled.get(), mantissa.get(), power_of_ten(static_cast<unsigned>(static_cast<unsigned long>(exponent) - scale)).get());
  return fit(scaled, 0, negative);
}

std::string Decimal::to_string() const {
  unsigned __int128 m = mantissa;
  unsigned s = scale;
  while (s > 0 && m % 10 == 0) m /= 10, --s;
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  std::reverse(digits.begin(), digits.end());
  // Pads so that at least one digit stands before the point: mantissa 5 with scale 3 becomes 0005
  // and prints as 0.005.
  if (digits.size() <= s) digits.insert(0, s - digits.size() + 1, '0');
  std::string out = negative && mantissa != 0 ? "-" : "";
  out += digits.substr(0, digits.size() - s);
  if (s > 0) out += "." + digits.substr(digits.size() - s);
  return out;
}

std::optional<Decimal> multiply(const Decimal& a, const Decimal& b) {
  if (a.is_zero() || b.is_zero()) return Decimal{};
  Big product;
  mpz_mul(product.get(), Big(a.mantissa).get(), Big(b.mantissa).get());
  // The product may need 192 bits and 56 fraction digits, so it stays a GMP integer until fit has
  // rounded it.
  return fit(product, a.scale + b.scale, a.negative != b.negative);
}

// The divisor must not be zero, because GMP raises a fatal error on division by zero.
std::optional<Decimal> divide(const Decimal& a, const Decimal& b) {
  if (a.is_zero()) return Decimal{};
  // a / b = (ma * 10^sb) / (mb * 10^sa); the quotient takes the largest scale whose mantissa fits.
  Big numerator, denominator;
  mpz_mul(numerator.get(), Big(a.mantissa).get(), power_of_ten(b.scale).get());
  mpz_mul(denominator.get(), Big(b.mantissa).get(), power_of_ten(a.scale).get());
  // Each try rounds from the exact quotient, never from an earlier try, so no rounding error
  // builds up. 100 / 3 has too many digits at scale 28 and settles at 27. Trailing zeros stay in
  // the result, as in 1 / 2 with scale 28, and to_string drops them.
  for (int s = static_cast<int>(Decimal::kMaxScale); s >= 0; --s) {
    Big scaled;
    mpz_mul(scaled.get(), numerator.get(), power_of_ten(static_cast<unsigned>(s)).get());
    const Big q = round_div(scaled, denominator);
    if (mpz_cmp(q.get(), limit_96().get()) < 0) {
      Decimal d;
      d.mantissa = to_u128(q);
      d.scale = static_cast<unsigned>(s);
      d.negative = (a.negative != b.negative) && d.mantissa != 0;
      return d;
    }
  }
  return std::nullopt;
}

}  // namespace vuru::core::toolbox::detail
