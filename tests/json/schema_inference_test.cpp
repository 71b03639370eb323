// The schema inferred from a sample: types, items, members, required keys and the three forms of
// additionalProperties.

#include "core/json/schema_inference.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"

namespace vuru::core::json {
namespace {

// Parses in written order, since sorted members would hide whether the schema follows the sample.
// The result is compared as text because equality of Boost.JSON objects ignores member order.
std::string inferred(std::string_view sample, ExtraMembers extra) {
  return to_text(boost::json::value(infer_schema(parse_value(sample, MemberOrder::as_written).value(), extra))).value();
}

TEST(SchemaInference, DescribesTheSample) {
  struct Case {
    std::string_view sample;
    std::string_view schema;
  };
  // Integers of either sign and up to the u64 maximum are "integer"; a fraction makes "number". In
  // [1,"x"] the items schema is that of the first element and the string leaves no trace. An empty
  // array still gets an items schema, the empty one.
  const Case cases[] = {
      {"null", R"({"type":"null"})"},
      {"true", R"({"type":"boolean"})"},
      {"-3", R"({"type":"integer"})"},
      {"18446744073709551615", R"({"type":"integer"})"},
      {"1.5", R"({"type":"number"})"},
      {R"("x")", R"({"type":"string"})"},
      {"[]", R"({"type":"array","items":{}})"},
      {R"([1,"x"])", R"({"type":"array","items":{"type":"integer"}})"},
      // Members in the sample's order, required keys in byte order.
      {R"({"b":1,"A":[{}]})",
       R"({"type":"object","properties":{"b":{"type":"integer"},"A":{"type":"array","items":{"type":"object",)"
       R"("properties":{},"required":[],"additionalProperties":true}}},"required":["A","b"],"additionalProperties":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(inferred(c.sample, ExtraMembers::allowed), c.schema) << c.sample;
}

// The sample nests one object in another, so the setting has to reach both: refused writes false
// twice, and unstated leaves the member out twice.
TEST(SchemaInference, ExtraMembersAtEveryDepth) {
  EXPECT_EQ(inferred(R"({"a":{}})", ExtraMembers::refused),
            R"({"type":"object","properties":{"a":{"type":"object","properties":{},"required":[],)"
            R"("additionalProperties":false}},"required":["a"],"additionalProperties":false})");
  EXPECT_EQ(inferred(R"({"a":{}})", ExtraMembers::unstated),
            R"({"type":"object","properties":{"a":{"type":"object","properties":{},"required":[]}},"required":["a"]})");
}

}  // namespace
}  // namespace vuru::core::json
