#pragma once
// The record reader and writer behind Codec<Record>. A record is a struct with `json_name` (the
// name in "struct Name" texts) and `json_fields` (json::fields or a std::tuple of json::field descriptors).
//
// Reading: an object is read by keys (a record may name older keys in `json_aliases`, an array of
// json::detail::KeyAlias, read as the current ones; unknown keys skipped with their values, a key seen twice
// fails with "duplicate field `k`", then the first absent required field in declaration order fails
// with "missing field `k`"); an array holds one value per field in declaration order (too few:
// "invalid length N, expected struct Name with K elements"; too many: the source's trailing rule);
// anything else fails with "invalid type: ..., expected struct Name".
// Writing: "{", every field in declaration order as key and value, "}".

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/field.hpp"
#include "core/json/sink.hpp"
#include "core/json/source.hpp"

namespace vuru::core::json {

template <class T>
concept Record = requires {
  { T::json_name } -> std::convertible_to<std::string_view>;
  std::tuple_size<std::remove_cvref_t<decltype(T::json_fields)>>::value;
};

namespace detail {

inline constexpr std::size_t kMaxRecordFields = 64;

struct FieldInfo {
  std::string_view key;
  bool may_be_absent;     // object form: absence is no error
  bool default_in_array;  // array form: a missing element keeps the default
};

using FieldReader = Result<void, Error> (*)(Source&, void* record);

// An older key read in place of a current one (object form only); writing uses the current key.
struct KeyAlias {
  std::string_view older;
  std::string_view current;
};

struct RecordInfo {
  std::string expected;     // "struct Name"
  std::string length_text;  // "struct Name with K elements"
  std::span<const FieldInfo> fields;
  std::span<const FieldReader> readers;
  std::span<const KeyAlias> aliases = {};
};

RecordInfo make_record_info(std::string_view name, std::span<const FieldInfo> fields,
                            std::span<const FieldReader> readers, std::span<const KeyAlias> aliases = {});
// The reading algorithm, shared by every record type; `record` is the T the readers fill.
Result<void, Error> read_record(Source& src, const RecordInfo& info, void* record);

template <class F>
constexpr FieldInfo field_info(const F& f) {
  using M = typename F::member_type;
  const bool by_default = has_flag(f.flags, FieldFlags::default_when_missing);
  const bool optional = is_optional_v<M> && !has_flag(f.flags, FieldFlags::nullable_required);
  return FieldInfo{f.key, optional || by_default, by_default};
}

template <class T, std::size_t I>
Result<void, Error> read_field(Source& src, void* record) {
  const auto& f = field_at<I>(T::json_fields);
  using F = std::remove_cvref_t<decltype(f)>;
  return F::codec::read(src, member_of(*static_cast<T*>(record), f));
}

template <class T, std::size_t... I>
const RecordInfo& record_info_of(std::index_sequence<I...>) {
  static_assert(sizeof...(I) > 0 && sizeof...(I) <= kMaxRecordFields);
  static constexpr std::array<FieldInfo, sizeof...(I)> fields = {field_info(field_at<I>(T::json_fields))...};
  static constexpr std::array<FieldReader, sizeof...(I)> readers = {&read_field<T, I>...};
  if constexpr (requires { T::json_aliases; }) {
    static const RecordInfo info = make_record_info(T::json_name, fields, readers, T::json_aliases);
    return info;
  } else {
    static const RecordInfo info = make_record_info(T::json_name, fields, readers);
    return info;
  }
}

template <class T>
const RecordInfo& record_info() {
  using Fields = std::remove_cvref_t<decltype(T::json_fields)>;
  return record_info_of<T>(std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

template <class T, class F>
Result<void, Error> write_member(Sink& sink, const T& record, const F& f) {
  const auto& value = member_of(record, f);
  if constexpr (is_optional_v<typename F::member_type>) {
    if (!value && has_flag(f.flags, FieldFlags::omit_when_none)) return {};
  }
  sink.key(f.key);
  return F::codec::write(sink, value);
}

template <class T>
Result<void, Error> write_record(Sink& sink, const T& record) {
  sink.begin_object();
  Result<void, Error> status;
  apply_fields([&](const auto&... f) { (static_cast<bool>(status = write_member(sink, record, f)) && ...); },
               T::json_fields);
  if (!status) return status;
  sink.end_object();
  return {};
}

}  // namespace detail

template <Record T>
struct Codec<T> {
  static Result<void, Error> read(Source& src, T& out) {
    return detail::read_record(src, detail::record_info<T>(), &out);
  }
  static Result<void, Error> write(Sink& sink, const T& value) { return detail::write_record(sink, value); }
};

}  // namespace vuru::core::json
