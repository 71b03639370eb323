// The radix converter: an integer of any size in radices 2 to 36, with GMP.

#include <gmp.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

constexpr std::uint64_t kMinRadix = 2;
constexpr std::uint64_t kMaxRadix = 36;
// Conversion time grows faster than the length; beyond this many digits the tool refuses.
constexpr std::size_t kMaxDigits = 1'000'000;

// Owns one GMP integer.
class BigInteger {
 public:
  BigInteger() { mpz_init(value_); }
  ~BigInteger() { mpz_clear(value_); }
  // A copied mpz_t would share its digit storage, and both destructors would free it.
  BigInteger(const BigInteger&) = delete;
  BigInteger& operator=(const BigInteger&) = delete;

  mpz_ptr get() noexcept { return value_; }
  mpz_srcptr get() const noexcept { return value_; }

  // Lower-case digits, "-" when negative.
  std::string text(int radix) const {
    // mpz_sizeinbase counts neither the sign nor the terminator, hence the 2 extra. For radices
    // that are no power of two it may be one too high, so the string is cut at the terminator
    // afterwards.
    std::string out(mpz_sizeinbase(value_, radix) + 2, '\0');
    mpz_get_str(out.data(), radix, value_);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
  }

 private:
  mpz_t value_;
};

// 99 lies above every allowed radix, so the caller's single comparison with the radix refuses
// foreign characters along with digits that are too large.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A radix option: a non-negative integer of any size counts, so one too large for 64 bits (which
// JSON reading leaves as a floating-point number) is refused as out of range instead of falling
// back to the default. Every other value gives the default.
std::uint64_t radix_option(const boost::json::value& options, std::string_view key, std::uint64_t fallback) {
  if (const auto whole = detail::option_whole(options, key)) return *whole;
  const auto* v = detail::option(options, key);
  if (v != nullptr && v->is_double()) {
    const double d = v->get_double();
    // The literal is 2^64, the first value a uint64_t cannot hold. The maximum returned for it
    // falls outside 2 to 36, so the caller's range check refuses it.
    if (d >= 18446744073709551616.0 && std::isfinite(d) && std::floor(d) == d)
      return std::numeric_limits<std::uint64_t>::max();
  }
  return fallback;
}

// The digit must be '0' to '7', as it indexes the table directly. Its bits read 4 for r, 2 for w
// and 1 for x, so '5' gives "r-x".
std::string_view permission(char digit) {
  static constexpr std::string_view kForms[] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
  return kForms[digit - '0'];
}

}  // namespace

CoreResult<ToolOutput> base_converter(const ToolboxExecuteRequest& request) {
  const std::uint64_t source = radix_option(request.options, "source_radix", 10);
  if (source < kMinRadix || source > kMaxRadix) return detail::fail("源进制必须在 2 到 36 之间");

  const std::string_view trimmed = detail::trim(request.input);
  const bool negative = trimmed.starts_with('-');
  std::string_view rest = trimmed;
  while (rest.starts_with('-')) rest.remove_prefix(1);
  std::string digits;
  digits.reserve(rest.size());
  // Separators go before the prefix test, so "0x_FF" is seen as "0xFF" and ends as "FF".
  for (char c : rest)
    if (c != '_') digits += c;
  if (digits.size() >= 2) {
    const std::string_view head(digits.data(), 2);
    // A prefix is dropped only when it belongs to the source radix: in radix 16, "0b1" keeps all
    // its digits and means 177. A bare "0x" leaves nothing and is refused below.
    if ((source == 2 && head == "0b") || (source == 8 && head == "0o") || (source == 16 && (head == "0x" || head == "0X")))
      digits.erase(0, 2);
  }
  if (digits.empty()) return detail::fail("请输入要转换的整数");

  std::string_view body = digits;
  if (!negative && body.starts_with('+')) body.remove_prefix(1);
  if (body.empty()) return detail::fail("输入不是有效的大整数");
  // This check must stay ahead of GMP, which skips white space inside a number and would accept "1
  // 2".
  for (char c : body)
    if (static_cast<std::uint64_t>(digit_value(c)) >= source) return detail::fail("输入不是有效的大整数");
  // Counted without sign, prefix and underscores, and tested before the costly conversion.
  if (body.size() > kMaxDigits) return detail::fail("整数不能超过 " + std::to_string(kMaxDigits) + " 位");

  BigInteger value;
  const std::string owned(body);
  if (mpz_set_str(value.get(), owned.c_str(), static_cast<int>(source)) != 0) return detail::fail("输入不是有效的大整数");
  // GMP has no negative zero, so "-0" prints as "0".
  if (negative) mpz_neg(value.get(), value.get());

  const std::string binary = value.text(2);
  const std::string octal = value.text(8);
  const std::string decimal = value.text(10);
  const std::string hexadecimal = ascii_upper(value.text(16));

  // The target is examined only after the input has parsed, so when both are bad the input's error
  // is the one returned.
  const std::uint64_t target = radix_option(request.options, "target_radix", 16);
  if (target < kMinRadix || target > kMaxRadix) return detail::fail("目标进制必须在 2 到 36 之间");
  const std::string target_value = value.text(static_cast<int>(target));

  // mpz_sizeinbase reports 1 for zero, so zero is handled apart to give 0 bits and 0 bytes. The
  // sign is ignored: 255 and -255 both take 8 bits and 1 byte, 256 takes 9 bits and 2 bytes.
  const std::size_t bit_length = mpz_sgn(value.get()) == 0 ? 0 : mpz_sizeinbase(value.get(), 2);
  boost::json::value chmod = nullptr;
  if (source == 8 || trimmed.starts_with("0o")) {
    // The permissions come from the converted value, not the typed text: "0755" becomes "755" and
    // then rwxr-xr-x, and 4755 uses just its last three digits. A value with fewer than three
    // octal digits, such as "007", leaves chmod null.
    const std::string_view unsigned_octal = std::string_view(octal).substr(octal.starts_with('-') ? 1 : 0);
    if (unsigned_octal.size() >= 3) {
      const std::string_view last = unsigned_octal.substr(unsigned_octal.size() - 3);
      boost::json::object modes;
      modes["group"] = permission(last[1]);
      modes["other"] = permission(last[2]);
      modes["owner"] = permission(last[0]);
      modes["symbolic"] = std::string(permission(last[0])) + std::string(permission(last[1])) +
                          std::string(permission(last[2]));
      chmod = std::move(modes);
    }
  }

  std::string output = "二进制：" + binary + "\n八进制：" + octal + "\n十进制：" + decimal + "\n十六进制：" + hexadecimal +
                       "\n" + std::to_string(target) + " 进制：" + target_value;
  boost::json::object data;
  data["binary"] = binary;
  data["bit_length"] = bit_length;
  data["byte_length"] = (bit_length + 7) / 8;
  data["chmod"] = std::move(chmod);
  data["decimal"] = decimal;
  data["hexadecimal"] = hexadecimal;
  data["octal"] = octal;
  data["target_radix"] = target;
  data["target_value"] = target_value;
  return detail::make_output(std::move(output), std::move(data));
}

}  // namespace vuru::core::toolbox
