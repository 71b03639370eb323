/*
 * Reads enum values whose variant is named inside the JSON itself, by an object's member or by an
 * array's first element. The two public readers open the container, hand its inside to an object
 * or an array helper, and then close it: with end_object or end_array on success, with the
 * matching end call that takes an error on failure. The helpers therefore return without closing
 * anything. A Source has no way back, so content that comes before its tag is buffered and read
 * again through a ValueSource.
 */
#include "core/json/tagged.hpp"

#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/json/messages.hpp"
#include "core/json/value_source.hpp"

namespace vuru::core::json {
namespace {

constexpr std::string_view kVariantIdentifier = "variant identifier";
constexpr std::string_view kStateKey = "state";

enum class Key { tag, content, none };

// The position is attached right after the name is read. Left to the caller, a text error would
// point behind the closing bracket whenever that comes next.
Result<std::size_t, Error> read_tag(Source& src, std::span<const std::string_view> names) {
  VURU_TRY(name, src.read_string(kVariantIdentifier));
  auto index = match_variant(name, names);
  if (!index) return src.fix_position(std::move(index).error());
  return *index;
}

// The next member that is the tag or the content; other members are skipped.
Result<Key, Error> next_relevant_key(Source& src, const AdjacentlyTagged& shape) {
  for (;;) {
    VURU_TRY(key, src.next_key());
    if (!key) return Key::none;
    // The key has to be compared before skip, the next call on the source, ends the view.
    if (*key == shape.tag_key) return Key::tag;
    if (*key == shape.content_key) return Key::content;
    if (auto r = src.skip(); !r) return std::move(r).error();
  }
}

// Runs on to the closing bracket, so that end_object finds it next.
// {"state":"value","value":5,"value":6} fails here at the third key.
Result<void, Error> expect_no_more(Source& src, const AdjacentlyTagged& shape) {
  VURU_TRY(key, next_relevant_key(src, shape));
  if (key == Key::tag) return duplicate_field(shape.tag_key);
  if (key == Key::content) return duplicate_field(shape.content_key);
  return {};
}

Result<std::size_t, Error> read_object_form(Source& src, const AdjacentlyTagged& shape, VariantContent& content) {
  VURU_TRY(first, next_relevant_key(src, shape));
  if (first == Key::none) return missing_field(shape.tag_key);
  if (first == Key::tag) {
    // A tag member may also be a one-member object naming the variant, as an enum value.
    VURU_TRY(variant, src.read_variant(shape.variants));
    VURU_TRY(second, next_relevant_key(src, shape));
    if (second == Key::tag) return duplicate_field(shape.tag_key);
    // Without content the variant decides. For a Patch, {"state":"unset"} passes, while
    // {"state":"value"} passes only if its type is an optional.
    if (second == Key::none) {
      if (auto r = content.missing(variant); !r) return std::move(r).error();
      return variant;
    }
    if (auto r = content.read(src, variant); !r) return std::move(r).error();
    if (auto r = expect_no_more(src, shape); !r) return std::move(r).error();
    return variant;
  }
  // The content comes first: keep it until the tag says how to read it.
  VURU_TRY(buffered, src.read_any(MemberOrder::as_written));
  // For the Patch input {"value":5,"state":"value"}, 5 is buffered, the tag gives index 2, and
  // content.read then takes 5 from the buffer.
  VURU_TRY(second, next_relevant_key(src, shape));
  if (second == Key::content) return duplicate_field(shape.content_key);
  if (second == Key::none) return missing_field(shape.tag_key);
  VURU_TRY(variant, src.read_variant(shape.variants));
  ValueSource buffered_source(buffered, MemberOrder::as_written);
  // A ValueSource reports no position, so an error from the buffered content gets the position
  // that src has reached, when read_adjacently_tagged closes the object.
  if (auto r = content.read(buffered_source, variant); !r) return std::move(r).error();
  if (auto r = expect_no_more(src, shape); !r) return std::move(r).error();
  return variant;
}

// A third element is left for end_array to refuse. Unit variants need the second element too: as a
// Patch, ["unset"] fails with length 1 and ["unset",null] passes.
Result<std::size_t, Error> read_array_form(Source& src, const AdjacentlyTagged& shape, VariantContent& content) {
  VURU_TRY(has_tag, src.next_element());
  if (!has_tag) return invalid_length(0, shape.expecting);
  VURU_TRY(variant, read_tag(src, shape.variants));
  VURU_TRY(has_content, src.next_element());
  if (!has_content) return invalid_length(1, shape.expecting);
  if (auto r = content.read(src, variant); !r) return std::move(r).error();
  return variant;
}

Result<StateTag, Error> read_tag_object(Source& src) {
  std::optional<PatchState> state;
  boost::json::object rest;
  for (;;) {
    VURU_TRY(key, src.next_key());
    if (!key) break;
    if (*key == kStateKey) {
      if (state) return duplicate_field(kStateKey);
      VURU_TRY(index, read_tag(src, kPatchStateNames));
      // The cast relies on kPatchStateNames having the order of PatchState: unset 0, null 1, value
      // 2.
      state = static_cast<PatchState>(index);
      continue;
    }
    std::string name(*key);  // the view ends with the next read
    VURU_TRY(value, src.read_any(MemberOrder::as_written));
    rest.insert_or_assign(name, std::move(value));
  }
  if (!state) return missing_field(kStateKey);
  return StateTag{*state, std::move(rest)};
}

Result<StateTag, Error> read_tag_array(Source& src) {
  VURU_TRY(has_tag, src.next_element());
  if (!has_tag) return missing_field(kStateKey);
  VURU_TRY(index, read_tag(src, kPatchStateNames));
  boost::json::array rest;
  for (;;) {
    VURU_TRY(more, src.next_element());
    if (!more) break;
    VURU_TRY(value, src.read_any(MemberOrder::as_written));
    rest.push_back(std::move(value));
  }
  return StateTag{static_cast<PatchState>(index), std::move(rest)};
}

}  // namespace

Result<std::size_t, Error> read_adjacently_tagged(Source& src, const AdjacentlyTagged& shape,
                                                  VariantContent& content) {
  VURU_TRY(form, src.begin_compound(shape.expecting));
  if (form == Compound::object) {
    auto variant = read_object_form(src, shape, content);
    if (!variant) return src.end_object_with(std::move(variant).error());
    if (auto r = src.end_object(); !r) return std::move(r).error();
    return *variant;
  }
  auto variant = read_array_form(src, shape, content);
  if (!variant) return src.end_array_with(std::move(variant).error());
  if (auto r = src.end_array(); !r) return std::move(r).error();
  return *variant;
}

Result<StateTag, Error> read_state_tag(Source& src, std::string_view type_name) {
  VURU_TRY(form, src.begin_compound("internally tagged enum " + std::string(type_name)));
  if (form == Compound::object) {
    auto tag = read_tag_object(src);
    if (!tag) return src.end_object_with(std::move(tag).error());
    if (auto r = src.end_object(); !r) return std::move(r).error();
    return tag;
  }
  auto tag = read_tag_array(src);
  if (!tag) return src.end_array_with(std::move(tag).error());
  if (auto r = src.end_array(); !r) return std::move(r).error();
  return tag;
}

}  // namespace vuru::core::json
