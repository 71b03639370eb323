/*
 * Words the errors of the JSON readers and converts scanned numbers to bounded integers. A Number
 * or parsed value is first turned into an Unexpected, whose describe() supplies the phrase that
 * invalid_type and invalid_value place before the expected text. The range checks and the variant
 * lookup return either a result or one of these errors, built without a position.
 */
#include "core/json/messages.hpp"

#include <cstdio>

#include "base/utf8.hpp"
#include "core/json/number_text.hpp"

namespace vuru::core::json {
namespace {

// Decodes one UTF-8 sequence at `i` by its shape; gives the code point and advances, or -1 for a
// stray byte.
long decode_utf8(std::string_view s, std::size_t& i) {
  // A failed decode still consumes one byte, so the loop in debug_quoted always moves forward.
  const auto character = decode_utf8_shape(s.substr(i));
  if (!character) {
    ++i;
    return -1;
  }
  i += character->length;
  return static_cast<long>(character->scalar);
}

// A string between double quotes with the escapes of a debug listing: \" \\ \n \r \t \0, and
// \u{..} in lower-case hex for the other control characters.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const long cp = decode_utf8(s, i);
    // Each continue here resumes the while loop, skipping the code below the switch. A stray byte
    // arrives as -1 and takes the default branch.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if ((cp >= 0 && cp < 0x20) || (cp >= 0x7F && cp <= 0x9F)) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "\\u{%lx}", static_cast<unsigned long>(cp));
      out += buffer;
    } else {
      // Copies the source bytes rather than re-encoding cp, so a stray byte also appears
      // unchanged.
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

double Number::as_double() const noexcept {
  switch (kind) {
    // Integers above 2^53 may be rounded, as a double has 53 bits of precision: 9007199254740993
    // becomes 9007199254740992.
    case Kind::unsigned_integer: return static_cast<double>(u);
    case Kind::signed_integer: return static_cast<double>(i);
    case Kind::floating_point: break;
  }
  return f;
}

Unexpected Unexpected::of(const Number& n) noexcept {
  Unexpected u;
  switch (n.kind) {
    case Number::Kind::unsigned_integer: u.kind = Kind::unsigned_integer; u.u = n.u; break;
    case Number::Kind::signed_integer: u.kind = Kind::signed_integer; u.i = n.i; break;
    case Number::Kind::floating_point: u.kind = Kind::floating_point; u.f = n.f; break;
  }
  return u;
}

Unexpected Unexpected::of(const boost::json::value& v) noexcept {
  switch (v.kind()) {
    case boost::json::kind::null: return of_kind(Kind::null);
    case boost::json::kind::bool_: return of_bool(v.get_bool());
    // A non-negative int64 is classed as unsigned, so 5 gives the same Unexpected whether the
    // value holds it as int64 or uint64.
    case boost::json::kind::int64:
      if (v.get_int64() >= 0) return of(Number::of_unsigned(static_cast<std::uint64_t>(v.get_int64())));
      return of(Number::of_signed(v.get_int64()));
    case boost::json::kind::uint64: return of(Number::of_unsigned(v.get_uint64()));
    case boost::json::kind::double_: return of(Number::of_float(v.get_double()));
    case boost::json::kind::string: return of_string(v.get_string());
    case boost::json::kind::array: return of_kind(Kind::sequence);
    case boost::json::kind::object: break;
  }
  return of_kind(Kind::map);
}

std::string Unexpected::describe() const {
  switch (kind) {
    case Kind::boolean: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer: return "integer `" + std::to_string(u) + "`";
    case Kind::signed_integer: return "integer `" + std::to_string(i) + "`";
    case Kind::floating_point: return "floating point `" + display_double(f) + "`";
    case Kind::string: return "string " + debug_quoted(text);
    case Kind::null: return "null";
    case Kind::sequence: return "sequence";
    case Kind::map: break;
  }
  return "map";
}

Error invalid_type(const Unexpected& unexpected, std::string_view expected) {
  return Error{"invalid type: " + unexpected.describe() + ", expected " + std::string(expected)};
}

Error invalid_value(const Unexpected& unexpected, std::string_view expected) {
  return Error{"invalid value: " + unexpected.describe() + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }

Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }

// The joining words depend on the number of names: one gives `a`, two give `a` or `b`, three give
// one of `a`, `b`, `c`.
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string message = "unknown variant `";
  message.append(name);
  if (expected.empty()) {
    message.append("`, there are no variants");
    return Error{std::move(message)};
  }
  message.append("`, expected ");
  if (expected.size() > 2) message.append("one of ");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) message.append(expected.size() == 2 ? " or " : ", ");
    message.push_back('`');
    message.append(expected[i]);
    message.push_back('`');
  }
  return Error{std::move(message)};
}

Error custom_error(std::string message) { return Error{std::move(message)}; }

// With max 255, 200 is returned, while 300 and -1 are invalid values. A floating-point number is
// an invalid type even when it is whole, such as 1.0.
Result<std::uint64_t, Error> number_to_unsigned(const Number& n, std::uint64_t max, std::string_view expected) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (n.u <= max) return n.u;
      return invalid_value(Unexpected::of(n), expected);
    case Number::Kind::signed_integer:
      // The sign is tested before the cast, because -1 cast to unsigned is 2^64 - 1 and would pass
      // when max is the full 64-bit range.
      if (n.i >= 0 && static_cast<std::uint64_t>(n.i) <= max) return static_cast<std::uint64_t>(n.i);
      return invalid_value(Unexpected::of(n), expected);
    case Number::Kind::floating_point: break;
  }
  return invalid_type(Unexpected::of(n), expected);
}

Result<std::int64_t, Error> number_to_signed(const Number& n, std::int64_t min, std::int64_t max,
                                             std::string_view expected) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // Compared as unsigned: casting n.u first could turn a number above the int64 range into a
      // negative one that passes as small. This needs max to be non-negative, as it is for the
      // integer codecs, which pass the type's own limit.
      if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
      return invalid_value(Unexpected::of(n), expected);
    case Number::Kind::signed_integer:
      if (n.i >= min && n.i <= max) return n.i;
      return invalid_value(Unexpected::of(n), expected);
    case Number::Kind::floating_point: break;
  }
  return invalid_type(Unexpected::of(n), expected);
}

// Compares names exactly, including case, and returns the first match. The enum codec uses the
// index directly in EnumTraits variants, so names must keep the order of that array.
Result<std::size_t, Error> match_variant(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return unknown_variant(name, names);
}

}  // namespace vuru::core::json
