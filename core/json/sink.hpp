#pragma once
// Sink: where the JSON writers put their output. Writer appends compact text to a std::string,
// ValueWriter builds a boost::json::value; both keep members in the order they are written.
//
// Usage: begin_object(), then key() and one value per member, end_object(); begin_array(), one
// value per element, end_array(). The sink places the "," and ":" itself.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "core/common/result.hpp"
#include "core/json/error.hpp"

namespace vuru::core {
class Timestamp;
class Uuid;
}  // namespace vuru::core

namespace vuru::core::json {

class Sink {
 public:
  virtual ~Sink() = default;

  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void string(std::string_view text) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void signed_integer(std::int64_t value) = 0;
  // A non-finite value is written as null.
  virtual void floating(double value) = 0;
  // A parsed value as it is: members in their order, numbers by their kind.
  virtual void any(const boost::json::value& value) = 0;

  void value(bool v) { boolean(v); }
  void value(std::string_view text) { string(text); }
  void value(const std::string& text) { string(text); }
  void value(const char* text) { string(text); }
  template <class I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>) && (!std::is_same_v<I, char>)
  void value(I v) {
    if constexpr (std::is_signed_v<I>) signed_integer(v);
    else unsigned_integer(v);
  }
  void value(double v) { floating(v); }
  void value(const boost::json::value& v) { any(v); }
  // The 36-character lower-case hyphenated form.
  void value(const Uuid& id);
  // RFC 3339 text; fails (writing nothing) when the time has no RFC 3339 form.
  Result<void, Error> value(const Timestamp& time);
};

}  // namespace vuru::core::json
