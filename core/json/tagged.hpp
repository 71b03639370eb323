#pragma once
// Tagged enums whose variant is named by a member:
// - adjacently tagged, {"state": "value", "value": 5} or ["value", 5] (read_adjacently_tagged,
//   and Patch<T> read that way as a PatchInput);
// - internally tagged, {"state": "value", ...} or ["value", ...] (read_state_tag).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "core/json/codec.hpp"
#include "core/json/source.hpp"

namespace vuru::core::json {

// The shape of an adjacently tagged enum.
struct AdjacentlyTagged {
  std::string_view expecting;    // "adjacently tagged enum Name", for an invalid type and invalid lengths
  std::string_view tag_key;      // "state"
  std::string_view content_key;  // "value"
  std::span<const std::string_view> variants;  // names, in the order errors list them
};

// What a caller knows of its variants' content.
class VariantContent {
 public:
  virtual ~VariantContent() = default;
  // Reads the pending content value of `variant`.
  virtual Result<void, Error> read(Source& src, std::size_t variant) = 0;
  // The object form has no content member: fine for a unit variant, else usually "missing field".
  virtual Result<void, Error> missing(std::size_t variant) = 0;
};

// Object form: members other than the tag and the content are skipped; the tag may come before or
// after the content; a second tag or content member fails as a duplicate field; no tag fails with
// "missing field `<tag>`". The tag member is read as an enum value (Source::read_variant): a name,
// or an object whose single member is the name and holds null.
// Array form: exactly [tag, content]; a shorter array fails with "invalid length N, expected
// <expecting>"; the tag must be a string, otherwise it fails expecting "variant identifier".
// An unknown name fails with the unknown-variant error. Gives the variant's index.
Result<std::size_t, Error> read_adjacently_tagged(Source& src, const AdjacentlyTagged& shape,
                                                  VariantContent& content);

enum class PatchState { unset, null, value };

// The state names, in the order unknown-variant errors list them.
inline constexpr std::array<std::string_view, 3> kPatchStateNames = {"unset", "null", "value"};

// The three-state change of one field: leave it, clear it, or set it to `value`.
template <class T>
struct Patch {
  PatchState state = PatchState::unset;
  std::optional<T> value;  // set exactly when state is PatchState::value

  static Patch unset() { return {}; }
  static Patch null() { return {PatchState::null, std::nullopt}; }
  static Patch of(T v) { return {PatchState::value, std::move(v)}; }
  friend bool operator==(const Patch&, const Patch&) = default;
};

namespace detail {

inline constexpr AdjacentlyTagged kPatchInputShape{"adjacently tagged enum PatchInput", "state", "value",
                                                   kPatchStateNames};
// A unit variant given content anyway accepts only null.
inline constexpr std::array<std::string_view, 2> kPatchUnitExpected = {"unit variant PatchInput::Unset",
                                                                       "unit variant PatchInput::Null"};

}  // namespace detail

// Patch<T> as a PatchInput: adjacently tagged with "state" and "value"; "unset" and "null" need no
// value (null is accepted), "value" requires one.
template <class T>
struct Codec<Patch<T>> {
  static Result<void, Error> read(Source& src, Patch<T>& out) {
    struct Content final : VariantContent {
      explicit Content(Patch<T>& patch) : out(patch) {}
      Result<void, Error> read(Source& s, std::size_t variant) override {
        if (variant == static_cast<std::size_t>(PatchState::value)) {
          T value{};
          if (auto r = Codec<T>::read(s, value); !r) return r;
          out = Patch<T>::of(std::move(value));
          return {};
        }
        if (auto r = s.read_unit(detail::kPatchUnitExpected[variant]); !r) return r;
        return missing(variant);
      }
      Result<void, Error> missing(std::size_t variant) override {
        if (variant == static_cast<std::size_t>(PatchState::value)) {
          // An optional content reads as none when absent; anything else is required.
          if constexpr (is_optional_v<T>) {
            out = Patch<T>::of(T{});
            return {};
          } else {
            return missing_field("value");
          }
        }
        out = variant == static_cast<std::size_t>(PatchState::unset) ? Patch<T>::unset() : Patch<T>::null();
        return {};
      }
      Patch<T>& out;
    } content(out);
    auto variant = read_adjacently_tagged(src, detail::kPatchInputShape, content);
    if (!variant) return std::move(variant).error();
    return {};
  }
  static Result<void, Error> write(Sink& sink, const Patch<T>& patch) {
    sink.begin_object();
    sink.key("state");
    sink.string(kPatchStateNames[static_cast<std::size_t>(patch.state)]);
    if (patch.state == PatchState::value && patch.value) {
      sink.key("value");
      if (auto r = Codec<T>::write(sink, *patch.value); !r) return r;
    }
    sink.end_object();
    return {};
  }
};

// The state tag of an internally tagged three-state argument, with whatever else it holds.
struct StateTag {
  PatchState state = PatchState::unset;
  // Object form: the other members (as written); array form: the elements after the tag.
  boost::json::value rest;
};

// Reads the tag from the member "state" of an object or the first element of an array: "unset",
// "null" or "value" exactly; another string fails with the unknown-variant error, a non-string
// expecting "variant identifier". No tag (no "state" member, an empty array) fails with
// "missing field `state`"; a second "state" member as a duplicate field; a value that is neither an
// object nor an array as an invalid type expecting "internally tagged enum <type_name>".
Result<StateTag, Error> read_state_tag(Source& src, std::string_view type_name = "ProfilePatchInput");

}  // namespace vuru::core::json
