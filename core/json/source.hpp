#pragma once
// Source: where a JSON reader takes its values from. TextSource reads JSON text as it goes (REST
// bodies, stored files, realtime frames) and puts " at line L column C" on every error;
// ValueSource walks an already parsed boost::json::value (IPC arguments) and reports no position.
//
// A source always has one "pending" value: the whole input at first, then the value after the key
// returned by next_key() or the element announced by next_element(). Each read_*, skip, read_any and
// begin_* call consumes the pending value. A value of the wrong kind fails with
// "invalid type: <what was found>, expected <expected>".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/common/result.hpp"
#include "core/json/error.hpp"

namespace vuru::core::json {

// A JSON number as the readers classify it: an integer literal that fits u64 is unsigned, a negative
// integer literal that fits i64 is signed, every other number (a fraction, an exponent, out of those
// ranges, or -0) is floating point.
struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating_point };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number of_unsigned(std::uint64_t v) noexcept { return {Kind::unsigned_integer, v, 0, 0}; }
  static Number of_signed(std::int64_t v) noexcept { return {Kind::signed_integer, 0, v, 0}; }
  static Number of_float(double v) noexcept { return {Kind::floating_point, 0, 0, v}; }
  double as_double() const noexcept;
};

enum class ValueKind { null, boolean, number, string, array, object };
enum class Compound { object, array };

// Member order of objects that read_any() builds: by_key sorts members by the bytes of their keys
// (a repeated key keeps its last value), as_written keeps the order of the input (a repeated key
// keeps its first place and its last value).
enum class MemberOrder { by_key, as_written };

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the pending value, without consuming it. Text: malformed input fails here.
  virtual Result<ValueKind, Error> peek_kind() = 0;

  virtual Result<std::string, Error> read_string(std::string_view expected) = 0;
  virtual Result<bool, Error> read_bool(std::string_view expected) = 0;
  virtual Result<Number, Error> read_number(std::string_view expected) = 0;
  // JSON null as a unit value.
  virtual Result<void, Error> read_unit(std::string_view expected) = 0;
  // Consumes the pending value when it is null and says so; leaves any other value pending.
  virtual Result<bool, Error> take_null() = 0;
  // Any JSON value.
  virtual Result<boost::json::value, Error> read_any(MemberOrder order) = 0;
  // Drops the pending value. Text: it must still be well-formed JSON. Value: it is not looked at.
  virtual Result<void, Error> skip() = 0;

  // An object or an array; any other value fails as an invalid type.
  virtual Result<Compound, Error> begin_compound(std::string_view expected) = 0;
  virtual Result<void, Error> begin_array(std::string_view expected) = 0;
  virtual Result<void, Error> begin_object(std::string_view expected) = 0;

  // The next member's key (its value becomes pending), or none at the end of the object. The view
  // stays valid until the next call on the source. Value: members come in ascending byte order of
  // their keys.
  virtual Result<std::optional<std::string_view>, Error> next_key() = 0;
  // Whether another element follows (it becomes pending).
  virtual Result<bool, Error> next_element() = 0;

  // Closes the innermost object or array after its last member or element. Text: a "," before the
  // closing bracket fails with "trailing comma", any other byte with "trailing characters". Value:
  // an array with elements left fails with "invalid length N, expected fewer elements in array".
  virtual Result<void, Error> end_object() = 0;
  virtual Result<void, Error> end_array() = 0;
  // Closes the innermost object or array because reading it failed with `error`, and gives the
  // error back with the position the reader has then reached when it has none yet.
  virtual Error end_object_with(Error error) = 0;
  virtual Error end_array_with(Error error) = 0;

  // A unit variant of an externally tagged enum: a string naming it, or an object whose single
  // member is named after it and holds null. Gives the index into `names`.
  virtual Result<std::size_t, Error> read_variant(std::span<const std::string_view> names) = 0;

  // Attaches the current position to an error that has none (text); returns value errors as they are.
  virtual Error fix_position(Error error) const = 0;
};

}  // namespace vuru::core::json
