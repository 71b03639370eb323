// Reading the change requests from their IPC argument, with the three-state fields.
#include "core/control_plane/control_plane.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

namespace vuru::core::control_plane {
namespace {

// Reads change requests from JSON text, in object form and in array form, and checks either the
// resulting fields or the exact error text. from parses the text with Boost.JSON and passes the
// value to json::from_value, while verdict reduces that result to one string for the tables. The
// text has to be well-formed JSON, because boost::json::parse throws on a syntax error and the
// returned error covers only the shape and types. The tests share no state.
template <class T>
Result<T, json::Error> from(std::string_view text) {
  return json::from_value<T>(boost::json::parse(text));
}

// Success becomes the word ok, so a request that is wrongly accepted shows up as an ordinary
// string mismatch.
template <class T>
std::string verdict(std::string_view text) {
  auto read = from<T>(text);
  return read ? "ok" : read.error().text();
}

TEST(ChangeRequestReadTest, ProjectUpdateReadsAllThreeStates) {
  // Mixes the two written forms of a patch field: an object with state and value, and the array
  // form, where ["value",3] means the value 3. The null and unset states need no value key, and
  // the unknown key at the end is skipped without an error.
  auto read = from<ProjectUpdateCommandRequest>(
      R"({"expected_config_revision":12,"group_id":{"state":"null"},"name":{"state":"value","value":"新名字"},)"
      R"("enabled":{"state":"unset"},"sort_order":["value",3],"ignored":true})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->expected_config_revision, 12u);
  EXPECT_EQ(read->group_id, PatchInput<std::string>::null());
  EXPECT_EQ(read->name, PatchInput<std::string>::of("新名字"));
  EXPECT_EQ(read->enabled, PatchInput<bool>::unset());
  EXPECT_EQ(read->sort_order, PatchInput<std::uint32_t>::of(3));
}

TEST(ChangeRequestReadTest, Errors) {
  struct Case {
    std::string name;
    // Each case reads a different request type, so the call is wrapped in a function of one common
    // type and runs only in the loop below.
    std::function<std::string()> verdict;
    std::string expected;
  };
  // Filler for the patch fields a case is not about. With them present, the error can only come
  // from the field under test. The lambdas capture it by reference, so it has to outlive the
  // cases.
  const std::string unset = R"({"state":"unset"})";
  const Case cases[] = {
      {"update without name",
       [&] {
         // Leaving a patch field out is an error. A caller that wants no change must say so with
         // the unset state.
         return verdict<ProjectUpdateCommandRequest>(R"({"expected_config_revision":1,"group_id":)" + unset +
                                                     R"(,"enabled":)" + unset + R"(,"sort_order":)" + unset + "}");
       },
       "missing field `name`"},
      {"update without revision, checked first",
       [] { return verdict<ProjectUpdateCommandRequest>("{}"); }, "missing field `expected_config_revision`"},
      {"unknown patch state",
       [&] {
         // State names are matched case-sensitively, so Value is unknown although value is valid.
         return verdict<GroupUpdateCommandRequest>(R"({"expected_config_revision":1,"parent_id":)" + unset +
                                                   R"(,"name":{"state":"Value","value":"x"},"sort_order":)" + unset + "}");
       },
       "unknown variant `Value`, expected one of `unset`, `null`, `value`"},
      {"patch that is a string",
       [&] {
         return verdict<GroupUpdateCommandRequest>(R"({"expected_config_revision":1,"parent_id":"x","name":)" + unset +
                                                   R"(,"sort_order":)" + unset + "}");
       },
       "invalid type: string \"x\", expected adjacently tagged enum PatchInput"},
      {"patch array with a numeric tag",
       [&] {
         // The first array element must be the state's name. The number 2 is not taken as an index
         // into the three states.
         return verdict<GroupUpdateCommandRequest>(R"({"expected_config_revision":1,"parent_id":)" + unset +
                                                   R"(,"name":[2,"x"],"sort_order":)" + unset + "}");
       },
       "invalid type: integer `2`, expected variant identifier"},
      {"target port above u16",
       [] {
         // 65536 is one above the largest 16-bit value. It must be refused here, since narrowing
         // it would silently give port 0.
         return verdict<ProjectTargetUpsertCommandRequest>(
             R"({"expected_config_revision":1,"target_scheme":1,"target_host":"localhost","target_port":65536,"tls_verify":true,"enabled":true})");
       },
       "invalid value: integer `65536`, expected u16"},
      {"revision negative",
       [] {
         // The missing parent_id is no error, because that field is a plain optional and not a
         // patch field; the negative revision is what fails.
         return verdict<GroupCreateCommandRequest>(R"({"expected_config_revision":-1,"name":"g","sort_order":0})");
       },
       "invalid value: integer `-1`, expected u64"},
      {"sort order fraction",
       [] {
         // A fraction is refused as the wrong type and not cut down to 1.
         return verdict<GroupCreateCommandRequest>(R"({"expected_config_revision":1,"name":"g","sort_order":1.5})");
       },
       "invalid type: floating point `1.5`, expected u32"},
      {"array form too short",
       [] { return verdict<ProjectUpdateCommandRequest>(R"([1,["unset",null]])"); },
       "invalid length 2, expected struct ProjectUpdateCommandRequest with 5 elements"},
      {"neither object nor array",
       [] { return verdict<DomainCreateCommandRequest>("7"); },
       "invalid type: integer `7`, expected struct DomainCreateCommandRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.verdict(), c.expected) << c.name;
}

// Both keys start with e, and n sorts before x, so enabled is read before
// expected_config_revision. The error therefore quotes y, although x stands first in the text.
TEST(ChangeRequestReadTest, KeysAreVisitedInByteOrder) {
  // Two wrong values: the error names the key that sorts first, not the one declared first.
  EXPECT_EQ(verdict<ProjectCreateCommandRequest>(
                R"({"expected_config_revision":"x","enabled":"y","name":"n","slug":"s","sort_order":0})"),
            "invalid type: string \"y\", expected a boolean");
}

TEST(ChangeRequestReadTest, OptionalTextsAndArrayForm) {
  // group_id is left out here and parent_id is an explicit null further down; both must end as an
  // empty optional.
  auto create = from<ProjectCreateCommandRequest>(
      R"({"expected_config_revision":0,"name":"n","slug":"s1","enabled":false,"sort_order":4})");
  ASSERT_TRUE(create);
  EXPECT_FALSE(create->group_id);
  auto with_null = from<GroupCreateCommandRequest>(R"({"expected_config_revision":0,"parent_id":null,"name":"g","sort_order":0})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->parent_id);
  // Array form gives the fields by position, with no names: revision 5, the slug, a flag, an empty
  // text, host mode 2 and a null host. The null keeps its place even though the field is optional.
  auto domain = from<DomainCreateCommandRequest>(R"([5,"web",true,"",2,null])");
  ASSERT_TRUE(domain) << domain.error().text();
  EXPECT_EQ(domain->domain_slug, "web");
  EXPECT_EQ(domain->upstream_host_mode, 2u);
  EXPECT_FALSE(domain->upstream_host_value);
  // Covers the corners of the patch forms: an empty string as a value, an unset state that still
  // carries a null value key, and null written in array form.
  auto routing = from<DomainRoutingUpdateCommandRequest>(
      R"({"expected_config_revision":2,"upstream_path_prefix":{"state":"value","value":""},)"
      R"("upstream_host_mode":{"state":"unset","value":null},"upstream_host_value":["null",null],)"
      R"("is_primary":{"state":"value","value":false}})");
  ASSERT_TRUE(routing) << routing.error().text();
  // An empty string stays a set value and must not turn into null or unset, since the two mean
  // different things to the routing checks.
  EXPECT_EQ(routing->upstream_path_prefix, PatchInput<std::string>::of(""));
  EXPECT_EQ(routing->upstream_host_value, PatchInput<std::string>::null());
  EXPECT_EQ(routing->is_primary, PatchInput<bool>::of(false));
}

}  // namespace
}  // namespace vuru::core::control_plane
