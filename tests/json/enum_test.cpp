// Unit enums read by name, the adjacently tagged Patch<T> (PatchInput) and the state tag reader.
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "tests/json/test_records.hpp"

namespace vuru::core::json::test {
namespace {

// Checks how enum names and tagged values are read, from parsed values and from text, and pins the
// exact error wording. Scene is read from a bare name or a one-key map; Patch pairs a `state` tag
// with an optional `value`; read_state_tag takes just the tag and hands back what remains. The
// helpers turn a read into its error text, or "(read)" on success, so one table can hold accepted
// and refused inputs. The same input may fail with different words in the two sources, which is
// why they have separate tables.
constexpr std::string_view kSceneList = "expected one of `register`, `login`, `reset_password`";

std::string scene_error_from_value(const std::string& json) {
  auto s = from_value<Scene>(boost::json::parse(json));
  return s ? "(read)" : s.error().text();
}

std::string scene_error_from_text(const std::string& json) {
  auto s = from_text<Scene>(json);
  return s ? "(read)" : s.error().text();
}

// A unit variant is a string or a map with exactly one key whose value is null. Names are
// case-sensitive, and an empty or two-key map is refused as a map before any name is judged.
TEST(UnitEnum, ValueFormsAndErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"("login")", "(read)"},
      {R"({"login":null})", "(read)"},
      {R"("Login")", "unknown variant `Login`, " + std::string(kSceneList)},
      {R"({"LOGIN":null})", "unknown variant `LOGIN`, " + std::string(kSceneList)},
      {R"({"login":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"login":null,"register":null})", "invalid value: map, expected map with a single key"},
      {R"(["login"])", "invalid type: sequence, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(2)", "invalid type: integer `2`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(scene_error_from_value(c.json), c.error) << c.json;

  auto s = from_value<Scene>(boost::json::parse(R"({"reset_password":null})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Scene::reset_password);
}

// Text is judged as it is read, without knowing the size of the map. With two keys the reader
// accepts `{"login":null`, which is 13 characters, then finds no closing brace and fails at column
// 13.
TEST(UnitEnum, TextFormsAndErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"( "register" )", "(read)"},
      {R"({ "login" : null })", "(read)"},
      {R"("Login")", "unknown variant `Login`, " + std::string(kSceneList) + " at line 1 column 7"},
      {R"({"nope":null})", "unknown variant `nope`, " + std::string(kSceneList) + " at line 1 column 7"},
      {R"({"login":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"login":null,"register":null})", "expected value at line 1 column 13"},
      {R"({5:null})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({})", "expected value at line 1 column 2"},
      {R"(["login"])", "expected value at line 1 column 1"},
      {R"(2)", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(scene_error_from_text(c.json), c.error) << c.json;
}

// The wording depends on how many names there are: one stands alone, two are joined by `or`, and a
// longer list gets `one of`, as kSceneList shows with three.
TEST(UnitEnum, NamesListedByCount) {
  const std::array<std::string_view, 1> one = {"replace"};
  const std::array<std::string_view, 2> two = {"replace", "merge"};
  EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `replace`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `replace` or `merge`");
}

// Reads through a parsed value, so the expected texts in the Errors table have no position.
std::string patch_error(const std::string& json) {
  auto p = from_value<Patch<std::string>>(boost::json::parse(json));
  return p ? "(read)" : p.error().text();
}

// Unknown members such as `other` are ignored, and the tag may itself be a one-key map. The array
// form needs both elements even when nothing is carried, hence `["unset",null]`.
TEST(PatchInput, AcceptedForms) {
  struct Case {
    std::string json;
    Patch<std::string> expected;
  };
  const Case cases[] = {
      {R"({"state":"unset"})", Patch<std::string>::unset()},
      {R"({"state":"null","value":null})", Patch<std::string>::null()},
      {R"({"state":"value","value":"x","other":[1]})", Patch<std::string>::of("x")},
      {R"(["unset",null])", Patch<std::string>::unset()},
      {R"(["null",null])", Patch<std::string>::null()},
      {R"(["value","x"])", Patch<std::string>::of("x")},
      {R"({"state":{"value":null},"value":"x"})", Patch<std::string>::of("x")},
  };
  for (const auto& c : cases) {
    auto p = from_value<Patch<std::string>>(boost::json::parse(c.json));
    ASSERT_TRUE(p) << c.json << ": " << p.error().text();
    EXPECT_EQ(*p, c.expected) << c.json;
  }
  // Text may hold the value before the state.
  auto late_tag = from_text<Patch<std::uint32_t>>(R"({"value":7,"x":{},"state":"value"})");
  // The type of `value` matters only once the state is known, so 7 has to be kept while the
  // unknown `x` is skipped and the tag is found.
  ASSERT_TRUE(late_tag) << late_tag.error().text();
  EXPECT_EQ(*late_tag, Patch<std::uint32_t>::of(7));
}

// The tag decides how `value` is judged: it must be there for `value`, and must be null or absent
// for `unset`, so a 5 there is refused. Arrays of length 0 and 1 are too short, while a third
// element gives the "fewer elements" error instead.
TEST(PatchInput, Errors) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"state":"Value"})", "unknown variant `Value`, expected one of `unset`, `null`, `value`"},
      // The state member reads as an enum value; the first element only as a name.
      {R"({"state":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"state":null})", "invalid type: null, expected string or map"},
      {R"({"state":{}})", "invalid value: map, expected map with a single key"},
      {R"({"state":{"unset":1}})", "invalid type: integer `1`, expected unit"},
      {R"([null,"x"])", "invalid type: null, expected variant identifier"},
      {R"([{"unset":null},null])", "invalid type: map, expected variant identifier"},
      {R"(["VALUE","x"])", "unknown variant `VALUE`, expected one of `unset`, `null`, `value`"},
      {R"({"state":"value"})", "missing field `value`"},
      {R"({"state":"value","value":null})", "invalid type: null, expected a string"},
      {R"({"state":"unset","value":5})", "invalid type: integer `5`, expected unit variant PatchInput::Unset"},
      {R"({"value":"x"})", "missing field `state`"},
      {R"({})", "missing field `state`"},
      {R"("value")", "invalid type: string \"value\", expected adjacently tagged enum PatchInput"},
      {R"([])", "invalid length 0, expected adjacently tagged enum PatchInput"},
      {R"(["unset"])", "invalid length 1, expected adjacently tagged enum PatchInput"},
      {R"(["unset",null,1])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_error(c.json), c.error) << c.json;
}

TEST(PatchInput, TextErrors) {
  auto dup = from_text<Patch<std::string>>(R"({"state":"null","state":"null"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `state` at line 1 column 23");
  // The buffered value is read once the tag arrives; its error points at the end of the object.
  auto late = from_text<Patch<std::string>>(R"({"value":5,"state":"value"})");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "invalid type: integer `5`, expected a string at line 1 column 27");
  // In text a tag that is neither a string nor a map stops at its first character, column 10, with
  // the general "expected value". The parsed form of the same input names the integer instead.
  auto number_tag = from_text<Patch<std::string>>(R"({"state":2})");
  ASSERT_FALSE(number_tag);
  EXPECT_EQ(number_tag.error().text(), "expected value at line 1 column 10");
  auto map_tag = from_text<Patch<std::string>>(R"({"state":{"null":null}})");
  ASSERT_TRUE(map_tag) << map_tag.error().text();
  EXPECT_EQ(*map_tag, Patch<std::string>::null());
}

// The `value` member is written just for a carried value. The two short forms read back, since
// AcceptedForms takes `{"state":"unset"}` and the null state needs no value either.
TEST(PatchInput, WrittenAdjacentlyTagged) {
  EXPECT_EQ(to_text(Patch<std::string>::unset()).value(), R"({"state":"unset"})");
  EXPECT_EQ(to_text(Patch<std::string>::null()).value(), R"({"state":"null"})");
  EXPECT_EQ(to_text(Patch<std::uint32_t>::of(3)).value(), R"({"state":"value","value":3})");
}

std::string tag_error(const std::string& json) {
  const auto value = boost::json::parse(json);
  ValueSource src(value);
  auto tag = read_state_tag(src);
  return tag ? "(read)" : tag.error().text();
}

// One element is enough here: `["unset"]` gives a tag, while the Patch reader refuses the same
// array with "invalid length 1".
TEST(StateTag, AcceptsTheThreeNamesInBothForms) {
  const std::pair<std::string_view, PatchState> names[] = {
      {"unset", PatchState::unset}, {"null", PatchState::null}, {"value", PatchState::value}};
  for (const auto& [name, state] : names) {
    for (const std::string& json : {R"({"state":")" + std::string(name) + R"("})", R"([")" + std::string(name) + R"("])"}) {
      const auto value = boost::json::parse(json);
      ValueSource src(value);
      auto tag = read_state_tag(src);
      ASSERT_TRUE(tag) << json << ": " << tag.error().text();
      EXPECT_EQ(tag->state, state) << json;
    }
  }
}

// The tag is taken out and the other members keep their order, so whoever reads `rest` next does
// not meet `state` again. In the array form the first element is dropped and the later ones move
// up: `["value","Ann",2]` leaves `["Ann",2]`.
TEST(StateTag, KeepsTheRestForTheCarriedValue) {
  const auto object = boost::json::parse(R"({"value":"Ann","state":"value","x":1})");
  ValueSource object_src(object);
  auto tag = read_state_tag(object_src);
  ASSERT_TRUE(tag);
  EXPECT_EQ(to_text(tag->rest).value(), R"({"value":"Ann","x":1})");

  auto text = TextSource(R"(["value", "Ann", 2])");
  auto array_tag = read_state_tag(text);
  ASSERT_TRUE(array_tag);
  EXPECT_EQ(array_tag->state, PatchState::value);
  EXPECT_EQ(to_text(array_tag->rest).value(), R"(["Ann",2])");
}

// This reader takes a tag as a plain name in both forms, so `{"state":2}` is told "variant
// identifier" where Patch says "string or map". An empty array counts as a missing `state`, not as
// a wrong length.
TEST(StateTag, Errors) {
  const std::string names = "expected one of `unset`, `null`, `value`";
  EXPECT_EQ(tag_error(R"({"state":"Value"})"), "unknown variant `Value`, " + names);
  EXPECT_EQ(tag_error(R"(["VALUE"])"), "unknown variant `VALUE`, " + names);
  EXPECT_EQ(tag_error(R"({"state":2})"), "invalid type: integer `2`, expected variant identifier");
  EXPECT_EQ(tag_error(R"({"state":null})"), "invalid type: null, expected variant identifier");
  EXPECT_EQ(tag_error(R"([true])"), "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(tag_error(R"({"state":["value"]})"), "invalid type: sequence, expected variant identifier");
  EXPECT_EQ(tag_error(R"([])"), "missing field `state`");
  EXPECT_EQ(tag_error(R"({"value":"x"})"), "missing field `state`");
  EXPECT_EQ(tag_error(R"("unset")"), "invalid type: string \"unset\", expected internally tagged enum ProfilePatchInput");

  // The second key is refused even though its value repeats the first. The space after the comma
  // counts as a column, which puts the end of that key at 24.
  TextSource twice(R"({"state":"null", "state":"null"})");
  auto dup = read_state_tag(twice);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `state` at line 1 column 24");
}

}  // namespace
}  // namespace vuru::core::json::test
