#pragma once
// Codec<T>: how one kind of value is read from a Source and written to a Sink.
//
// | type                     | reads                                   | invalid type expects        |
// |--------------------------|-----------------------------------------|-----------------------------|
// | std::string              | a string                                | "a string"                  |
// | std::string_view         | written only (a view cannot own a read) |                             |
// | bool                     | true / false                            | "a boolean"                 |
// | integers                 | an integer in range (else invalid value)| "u32", "i64", ...           |
// | double                   | any number                              | "f64"                       |
// | Uuid                     | a string in a UUID form                 | "a formatted UUID string"   |
// | Timestamp                | an RFC 3339 string                      | kTimestampExpected          |
// | boost::json::value       | anything                                |                             |
// | std::optional<T>         | null (none) or T                        |                             |
// | std::vector<T>           | an array of T                           | "a sequence"                |
// | std::array<T, N>         | written only, as an array of T          |                             |
// | std::map<std::string, T> | an object of T (last of a repeated key) | "a map"                     |
// | records (record.hpp)     | an object or an array of the fields     | "struct Name"               |
// | enums with EnumTraits    | a variant name                          |                             |
//
// A UUID text that does not parse fails with "UUID parsing failed: <reason>", a timestamp text with
// the RFC 3339 parser's reason.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/field.hpp"
#include "core/json/messages.hpp"
#include "core/json/record.hpp"
#include "core/json/sink.hpp"
#include "core/json/source.hpp"

namespace vuru::core::json {

inline constexpr std::string_view kUuidExpected = "a formatted UUID string";
inline constexpr std::string_view kTimestampExpected = "an RFC 3339 date-time string";

// Reads a UUID / an RFC 3339 time from the pending string, with the errors described above.
Result<Uuid, Error> read_uuid(Source& src);
Result<Timestamp, Error> read_timestamp(Source& src);

template <>
struct Codec<std::string> {
  static Result<void, Error> read(Source& src, std::string& out) {
    VURU_TRY(text, src.read_string("a string"));
    out = std::move(text);
    return {};
  }
  static Result<void, Error> write(Sink& sink, const std::string& value) {
    sink.string(value);
    return {};
  }
};

template <>
struct Codec<std::string_view> {
  static Result<void, Error> write(Sink& sink, const std::string_view& value) {
    sink.string(value);
    return {};
  }
};

template <>
struct Codec<bool> {
  static Result<void, Error> read(Source& src, bool& out) {
    VURU_TRY(value, src.read_bool("a boolean"));
    out = value;
    return {};
  }
  static Result<void, Error> write(Sink& sink, const bool& value) {
    sink.boolean(value);
    return {};
  }
};

namespace detail {

template <class I>
constexpr std::string_view integer_name() {
  constexpr std::array<std::string_view, 4> kSigned = {"i8", "i16", "i32", "i64"};
  constexpr std::array<std::string_view, 4> kUnsigned = {"u8", "u16", "u32", "u64"};
  constexpr std::size_t index = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
  return std::is_signed_v<I> ? kSigned[index] : kUnsigned[index];
}

template <class I>
concept JsonInteger = std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>;

}  // namespace detail

template <detail::JsonInteger I>
struct Codec<I> {
  static Result<void, Error> read(Source& src, I& out) {
    constexpr std::string_view kName = detail::integer_name<I>();
    VURU_TRY(number, src.read_number(kName));
    if constexpr (std::is_signed_v<I>) {
      auto value = number_to_signed(number, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), kName);
      if (!value) return src.fix_position(std::move(value).error());
      out = static_cast<I>(*value);
    } else {
      auto value = number_to_unsigned(number, std::numeric_limits<I>::max(), kName);
      if (!value) return src.fix_position(std::move(value).error());
      out = static_cast<I>(*value);
    }
    return {};
  }
  static Result<void, Error> write(Sink& sink, const I& value) {
    sink.value(value);
    return {};
  }
};

template <>
struct Codec<double> {
  static Result<void, Error> read(Source& src, double& out) {
    VURU_TRY(number, src.read_number("f64"));
    out = number.as_double();
    return {};
  }
  static Result<void, Error> write(Sink& sink, const double& value) {
    sink.floating(value);
    return {};
  }
};

template <>
struct Codec<Uuid> {
  static Result<void, Error> read(Source& src, Uuid& out) {
    VURU_TRY(id, read_uuid(src));
    out = id;
    return {};
  }
  static Result<void, Error> write(Sink& sink, const Uuid& value) {
    sink.value(value);
    return {};
  }
};

template <>
struct Codec<Timestamp> {
  static Result<void, Error> read(Source& src, Timestamp& out) {
    VURU_TRY(time, read_timestamp(src));
    out = time;
    return {};
  }
  static Result<void, Error> write(Sink& sink, const Timestamp& value) { return sink.value(value); }
};

template <>
struct Codec<boost::json::value> {
  static Result<void, Error> read(Source& src, boost::json::value& out) {
    VURU_TRY(value, src.read_any(MemberOrder::by_key));
    out = std::move(value);
    return {};
  }
  static Result<void, Error> write(Sink& sink, const boost::json::value& value) {
    sink.any(value);
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<void, Error> read(Source& src, std::optional<T>& out) {
    VURU_TRY(is_null, src.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto r = Codec<T>::read(src, value); !r) return r;
    out = std::move(value);
    return {};
  }
  static Result<void, Error> write(Sink& sink, const std::optional<T>& value) {
    if (!value) {
      sink.null();
      return {};
    }
    return Codec<T>::write(sink, *value);
  }
};

namespace detail {

template <class Values>
Result<void, Error> write_array(Sink& sink, const Values& values) {
  sink.begin_array();
  for (const auto& v : values)
    if (auto r = Codec<typename Values::value_type>::write(sink, v); !r) return r;
  sink.end_array();
  return {};
}

}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static Result<void, Error> read(Source& src, std::vector<T>& out) {
    if (auto r = src.begin_array("a sequence"); !r) return r;
    out.clear();
    for (;;) {
      auto more = src.next_element();
      if (!more) return src.end_array_with(std::move(more).error());
      if (!*more) break;
      T element{};
      if (auto r = Codec<T>::read(src, element); !r) return src.end_array_with(std::move(r).error());
      out.push_back(std::move(element));
    }
    return src.end_array();
  }
  static Result<void, Error> write(Sink& sink, const std::vector<T>& values) { return detail::write_array(sink, values); }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Result<void, Error> write(Sink& sink, const std::array<T, N>& values) { return detail::write_array(sink, values); }
};

// Written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<void, Error> read(Source& src, std::map<std::string, T>& out) {
    if (auto r = src.begin_object("a map"); !r) return r;
    out.clear();
    for (;;) {
      auto key = src.next_key();
      if (!key) return src.end_object_with(std::move(key).error());
      if (!*key) break;
      std::string name(**key);  // the view ends with the next read
      T value{};
      if (auto r = Codec<T>::read(src, value); !r) return src.end_object_with(std::move(r).error());
      out.insert_or_assign(std::move(name), std::move(value));
    }
    return src.end_object();
  }
  static Result<void, Error> write(Sink& sink, const std::map<std::string, T>& values) {
    sink.begin_object();
    for (const auto& [key, value] : values) {
      sink.key(key);
      if (auto r = Codec<T>::write(sink, value); !r) return r;
    }
    sink.end_object();
    return {};
  }
};

// Names of an enumeration, for enums read and written as a variant name (a JSON string; when
// reading also an object whose single member is named after the variant and holds null):
//   template <> struct json::EnumTraits<Color> {
//     static constexpr std::array variants = {std::pair{Color::red, std::string_view{"red"}}, ...};
//   };
// The order of `variants` is the order in which unknown-variant errors list the names.
template <class E>
struct EnumTraits;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumTraits<E>::variants; };

namespace detail {

template <class E>
constexpr auto enum_names() {
  constexpr auto& variants = EnumTraits<E>::variants;
  std::array<std::string_view, variants.size()> names{};
  for (std::size_t i = 0; i < variants.size(); ++i) names[i] = variants[i].second;
  return names;
}

template <class E>
inline constexpr auto kEnumNames = enum_names<E>();

}  // namespace detail

// The name of a variant; empty for a value that has none.
template <NamedEnum E>
constexpr std::string_view variant_name(E value) {
  for (const auto& [v, name] : EnumTraits<E>::variants)
    if (v == value) return name;
  return {};
}

template <NamedEnum E>
struct Codec<E> {
  static Result<void, Error> read(Source& src, E& out) {
    VURU_TRY(index, src.read_variant(detail::kEnumNames<E>));
    out = EnumTraits<E>::variants[index].first;
    return {};
  }
  static Result<void, Error> write(Sink& sink, const E& value) {
    const std::string_view name = variant_name(value);
    if (name.empty()) return Error{"enumeration value " + std::to_string(static_cast<long long>(value)) + " has no name"};
    sink.string(name);
    return {};
  }
};

}  // namespace vuru::core::json
