#pragma once
// The reader's error texts, shared by the sources, the record readers and custom field readers.
// All of them are built without a position; a source attaches one (Source::fix_position).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/json/error.hpp"
#include "core/json/source.hpp"

namespace vuru::core::json {

// What a reader found where it expected something else.
struct Unexpected {
  enum class Kind { boolean, unsigned_integer, signed_integer, floating_point, string, null, sequence, map };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view text;  // for Kind::string; must outlive the Unexpected

  static Unexpected of(const Number& n) noexcept;
  // A boost::json int64 that is not negative counts as an unsigned integer.
  static Unexpected of(const boost::json::value& v) noexcept;
  static Unexpected of_kind(Kind kind) noexcept {
    Unexpected u;
    u.kind = kind;
    return u;
  }
  static Unexpected of_string(std::string_view s) noexcept {
    Unexpected u;
    u.kind = Kind::string;
    u.text = s;
    return u;
  }
  static Unexpected of_bool(bool b) noexcept {
    Unexpected u;
    u.kind = Kind::boolean;
    u.boolean = b;
    return u;
  }

  // "boolean `true`", "integer `5`", "floating point `2.0`", "string \"abc\"", "null",
  // "sequence", "map".
  std::string describe() const;
};

// "invalid type: <unexpected>, expected <expected>"
Error invalid_type(const Unexpected& unexpected, std::string_view expected);
// "invalid value: <unexpected>, expected <expected>"
Error invalid_value(const Unexpected& unexpected, std::string_view expected);
// "invalid length <n>, expected <expected>"
Error invalid_length(std::size_t length, std::string_view expected);
// "missing field `key`"
Error missing_field(std::string_view key);
// "duplicate field `key`"
Error duplicate_field(std::string_view key);
// "unknown variant `name`, expected one of `a`, `b`, `c`" (`a` for one name, `a` or `b` for two).
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// Any other reader failure, with its own text.
Error custom_error(std::string message);

// The checked integer conversions of the readers: a value outside the target range fails as an
// invalid value, a floating-point number as an invalid type. `expected` names the type ("u32").
Result<std::uint64_t, Error> number_to_unsigned(const Number& n, std::uint64_t max, std::string_view expected);
Result<std::int64_t, Error> number_to_signed(const Number& n, std::int64_t min, std::int64_t max,
                                             std::string_view expected);

// Finds `name` among `names` (exact, case-sensitive) or fails with unknown_variant().
Result<std::size_t, Error> match_variant(std::string_view name, std::span<const std::string_view> names);

}  // namespace vuru::core::json
