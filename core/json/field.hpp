#pragma once
// Field descriptors: a record lists its JSON members once, in declaration order, and the same list
// drives reading (object and array form) and writing.
//
//   struct AuthenticatedDevice {
//     Uuid id;
//     std::optional<std::string> os_version;
//     static constexpr std::string_view json_name = "AuthenticatedDevice";
//     static constexpr auto json_fields = json::fields(
//         json::field("id", &AuthenticatedDevice::id),
//         json::field("os_version", &AuthenticatedDevice::os_version));
//   };
//
// The list is json::fields (a flat aggregate, far cheaper to compile than a std::tuple of the
// same descriptors, which matters in headers that every source reads) or a std::tuple, which
// std::tuple_cat composes (see embedded below).
//
// Presence when reading: a non-optional member is required; a std::optional member may be absent
// (none) or null (none). Flags change that and the written form.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vuru::core::json {

template <class T>
struct Codec;  // how a type is read and written; specialised per kind in codec.hpp

enum class FieldFlags : unsigned {
  none = 0,
  // An optional member that must be present; null still reads as none.
  nullable_required = 1u << 0,
  // An absent member (or a missing trailing array element) keeps the record's default value.
  default_when_missing = 1u << 1,
  // An optional member that is none is left out when writing (normally it is written as null).
  omit_when_none = 1u << 2,
};

constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) noexcept {
  return static_cast<FieldFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(FieldFlags set, FieldFlags flag) noexcept {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

inline constexpr FieldFlags nullable_required = FieldFlags::nullable_required;
inline constexpr FieldFlags default_when_missing = FieldFlags::default_when_missing;
inline constexpr FieldFlags omit_when_none = FieldFlags::omit_when_none;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

// One member: its key, the data member and the codec that reads and writes it.
template <class Record, class Member, class CodecT>
struct Field {
  using record_type = Record;
  using member_type = Member;
  using codec = CodecT;

  std::string_view key;
  Member Record::*member;
  FieldFlags flags = FieldFlags::none;
};

template <class Record, class Member>
constexpr Field<Record, Member, Codec<Member>> field(std::string_view key, Member Record::*member,
                                                     FieldFlags flags = FieldFlags::none) {
  return {key, member, flags};
}

namespace detail {

template <std::size_t I, class F>
struct FieldSlot {
  F descriptor;
};

template <class Indices, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};

template <std::size_t I, class F>
constexpr const F& slot_descriptor(const FieldSlot<I, F>& slot) noexcept {
  return slot.descriptor;
}

}  // namespace detail

// A record's descriptors in declaration order.
template <class... F>
struct FieldList : detail::FieldSlots<std::index_sequence_for<F...>, F...> {};

template <class... F>
constexpr FieldList<F...> fields(F... descriptors) {
  return {{{descriptors}...}};
}

namespace detail {

// The I-th descriptor of a json::fields list or a std::tuple of descriptors.
template <std::size_t I, class... F>
constexpr const auto& field_at(const FieldList<F...>& list) noexcept {
  return slot_descriptor<I>(list);
}
template <std::size_t I, class... F>
constexpr const auto& field_at(const std::tuple<F...>& list) noexcept {
  return std::get<I>(list);
}

// fn(descriptor...) over a json::fields list or a std::tuple of descriptors.
template <class Fn, class List>
constexpr decltype(auto) apply_fields(Fn&& fn, const List& list) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return std::forward<Fn>(fn)(field_at<I>(list)...);
  }(std::make_index_sequence<std::tuple_size_v<List>>{});
}

}  // namespace detail

// A member of an embedded record: `record.*outer.*member`.
template <class Record, class Inner, class Member, class CodecT>
struct EmbeddedField {
  using record_type = Record;
  using member_type = Member;
  using codec = CodecT;

  std::string_view key;
  Inner Record::*outer;
  Member Inner::*member;
  FieldFlags flags = FieldFlags::none;
};

// The member that a descriptor names in `record`.
template <class T, class R, class M, class C>
constexpr auto& member_of(T& record, const Field<R, M, C>& f) {
  return record.*(f.member);
}
template <class T, class R, class I, class M, class C>
constexpr auto& member_of(T& record, const EmbeddedField<R, I, M, C>& f) {
  return (record.*(f.outer)).*(f.member);
}

// The fields of the record member `outer`, as members of the outer record in its own places: a
// group of members that several records share is declared once, as a record of its own, and
// each record lists it with std::tuple_cat where its members belong.
//
//   static constexpr auto json_fields = std::tuple_cat(
//       std::make_tuple(json::field("username", &LoginRequestBody::username)),
//       json::embedded(&LoginRequestBody::device));
template <class Record, class Inner>
constexpr auto embedded(Inner Record::*outer) {
  return detail::apply_fields(
      [outer](const auto&... f) {
        return std::make_tuple(EmbeddedField<Record, Inner, typename std::remove_cvref_t<decltype(f)>::member_type,
                                             typename std::remove_cvref_t<decltype(f)>::codec>{f.key, outer, f.member,
                                                                                                f.flags}...);
      },
      Inner::json_fields);
}

// A member with its own codec: a type with
//   static Result<void, Error> read(Source&, Member&);
//   static Result<void, Error> write(Sink&, const Member&);
template <class CodecT, class Record, class Member>
constexpr Field<Record, Member, CodecT> custom_field(std::string_view key, Member Record::*member,
                                                     FieldFlags flags = FieldFlags::none) {
  return {key, member, flags};
}

}  // namespace vuru::core::json

template <class... F>
struct std::tuple_size<vuru::core::json::FieldList<F...>> : std::integral_constant<std::size_t, sizeof...(F)> {};
