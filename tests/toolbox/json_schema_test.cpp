/*
 * Runs the json_schema_llm tool on JSON samples and TypeScript text and pins the schemas, warnings
 * and refusals it gives. Most tests send a whole request through schema() and read the response's
 * output, data and warnings; the finer TypeScript cases call the converters in tb directly.
 * Schemas are compared as compact text, so key order is part of each such expectation, and
 * failures are compared by their exact message.
 */
#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

constexpr std::string_view kDraft = "http://json-schema.org/draft-07/schema#";

// The defaults send no options, because the options travel as JSON text and "null" is an empty set
// of them. The secondary input is left blank for every request here.
core::CoreResult<tb::ToolboxExecuteResponse> schema(std::string_view operation, std::string_view input,
                                                    std::string_view options = "null") {
  return run(make_request("json_schema_llm", operation, input, "", options));
}

// A refused type comes back as its failure message in place of a schema, so a mismatch prints the
// reason and an empty result is never dereferenced.
std::string schema_of_type(std::string_view type_text) {
  auto converted = tb::typescript_type_to_schema(type_text);
  return converted ? compact(*converted) : failure_of(converted);
}

// The sample lists b before a, yet properties and required come out as a, b, c. The number's
// spelling picks its type: 1 is an integer, 1.5 a number. Strict mode closes the object inside the
// array as well as the root.
TEST(JsonSchemaTest, InferenceInStrictMode) {
  auto response = schema("", R"({"b":1,"a":[{"x":null}],"c":1.5})");
  ASSERT_TRUE(response) << failure_of(response);
  const std::string expected =
      R"({"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false,)"
      R"("properties":{"a":{"items":{"additionalProperties":false,"properties":{"x":{"type":"null"}},"required":["x"],"type":"object"},"type":"array"},)"
      R"("b":{"type":"integer"},"c":{"type":"number"}},"required":["a","b","c"],"title":"GeneratedSchema","type":"object"})";
  EXPECT_EQ(compact(member(response->data, "schema")), expected);
  // The output is the same schema as data.schema, only indented, so parsing it and compacting it
  // again must give identical text.
  EXPECT_EQ(compact(boost::json::parse(response->output)), expected);
  EXPECT_TRUE(response->output.starts_with("{\n  \"$schema\": "));
  EXPECT_EQ(member(response->data, "strict_valid"), true);
  EXPECT_EQ(member(response->data, "strict_mode"), true);
  EXPECT_EQ(text_of(response->data, "draft"), "draft-07");
  EXPECT_TRUE(response->warnings.empty());
  // The full key list is compared, so a field added to or dropped from the data fails here even if
  // no other check reads it.
  EXPECT_EQ(keys_of(response->data),
            (std::vector<std::string>{"draft", "schema", "strict_issues", "strict_mode", "strict_valid"}));
}

// An explicit "infer" gives the same kind of run as the empty operation above. With strict mode
// off nothing is closed, and each issue names its object by path: $ is the root and $.a[] is the
// element of array a.
TEST(JsonSchemaTest, WithoutStrictModeTheCheckReportsEveryOpenObject) {
  auto response = schema("infer", R"({"b":1,"a":[{"x":null}],"c":1.5})", R"({"strict_mode":false})");
  ASSERT_TRUE(response) << failure_of(response);
  const std::vector<std::string> issues = {"$ 缺少 additionalProperties: false", "$.a[] 缺少 additionalProperties: false"};
  EXPECT_EQ(response->warnings, issues);
  EXPECT_EQ(compact(member(response->data, "strict_issues")),
            R"(["$ 缺少 additionalProperties: false","$.a[] 缺少 additionalProperties: false"])");
  EXPECT_EQ(member(response->data, "strict_valid"), false);
  EXPECT_EQ(member(response->data, "strict_mode"), false);
  // The search covers the whole schema text, so it also proves that the nested object was left
  // open.
  EXPECT_EQ(compact(member(response->data, "schema")).find("additionalProperties"), std::string::npos);
}

// Integer or number depends on spelling and range, not on value: 1.0 and 1e2 are numbers though
// they are whole. 18446744073709551615 is the largest unsigned 64-bit value and still an integer;
// one more becomes a number. An empty array gets an empty items schema, and in [{"k":1},2] the
// first element alone decides, so the 2 leaves no trace.
TEST(JsonSchemaTest, SamplesOfEveryKind) {
  struct Case {
    const char* sample;
    const char* body;  // the schema without $schema and title
  };
  const Case cases[] = {
      {"42", R"({"type":"integer"})"},
      {"18446744073709551615", R"({"type":"integer"})"},
      {"-5", R"({"type":"integer"})"},
      {"1.0", R"({"type":"number"})"},
      {"1e2", R"({"type":"number"})"},
      {"18446744073709551616", R"({"type":"number"})"},
      {"\"s\"", R"({"type":"string"})"},
      {"true", R"({"type":"boolean"})"},
      {"[]", R"({"items":{},"type":"array"})"},
      {R"([{"k":1},2])", R"({"items":{"additionalProperties":false,"properties":{"k":{"type":"integer"}},"required":["k"],"type":"object"},"type":"array"})"},
  };
  for (const auto& c : cases) {
    auto response = schema("", c.sample);
    ASSERT_TRUE(response) << c.sample << ": " << failure_of(response);
    const auto& root = member(response->data, "schema").as_object();
    EXPECT_EQ(std::string(root.at("$schema").as_string()), kDraft);
    EXPECT_EQ(root.at("title"), "GeneratedSchema");
    // root is a const view into the response, so the two fixed keys are left out by copying the
    // others into a new object in their existing order.
    boost::json::object body;
    for (const auto& m : root)
      if (m.key() != "$schema" && m.key() != "title") body[m.key()] = m.value();
    EXPECT_EQ(compact(body), c.body) << c.sample;
  }
}

// An empty title is kept as given, while a value that is not a string falls back to
// GeneratedSchema. The broken JSON has its error on the second line, and only the line is pinned,
// not the column.
TEST(JsonSchemaTest, TitleAndParseFailures) {
  EXPECT_EQ(text_of(member(schema("", "1", R"({"schema_title":""})")->data, "schema"), "title"), "");
  EXPECT_EQ(text_of(member(schema("", "1", R"({"schema_title":5})")->data, "schema"), "title"), "GeneratedSchema");
  EXPECT_EQ(text_of(member(schema("", "1", R"({"schema_title":"User"})")->data, "schema"), "title"), "User");
  const std::string failure = failure_of(schema("", "{\n  \"a\": ,\n}"));
  EXPECT_TRUE(failure.starts_with("JSON 第 2 行，第 ")) << failure;
}

// The optional name? is left out of required and reported as a warning. That alone makes
// strict_valid false, although the object itself is closed. A TypeScript number maps to "number",
// not "integer", and the last member needs no semicolon.
TEST(JsonSchemaTest, TypeScriptInterface) {
  auto response = schema("typescript_to_schema", "interface User {\n  id: number;\n  name?: string;\n  tags: string[]\n}");
  ASSERT_TRUE(response) << failure_of(response);
  auto root = member(response->data, "schema").as_object();
  EXPECT_EQ(compact(root.at("properties")),
            R"({"id":{"type":"number"},"name":{"type":"string"},"tags":{"items":{"type":"string"},"type":"array"}})");
  EXPECT_EQ(compact(root.at("required")), R"(["id","tags"])");
  EXPECT_EQ(root.at("additionalProperties"), false);
  EXPECT_EQ(root.at("type"), "object");
  EXPECT_EQ(response->warnings, std::vector<std::string>{"$.name 未加入 required"});
  EXPECT_EQ(member(response->data, "strict_valid"), false);
  // TypeScript objects are always closed, whatever the strict option says.
  auto loose = schema("typescript_to_schema", "{ a: string }", R"({"strict_mode":false})");
  ASSERT_TRUE(loose);
  EXPECT_EQ(member(member(loose->data, "schema"), "additionalProperties"), false);
  EXPECT_EQ(member(loose->data, "strict_mode"), false);
}

// Newlines separate members as well as semicolons, and the first colon matters more than comment
// marks. A comment without a colon is skipped with a note, but "// note: kept" becomes a member
// called "// note" of type kept. Quotes are stripped from a name, while readonly stays part of it.
TEST(JsonSchemaTest, TypeScriptMembers) {
  std::vector<std::string> notes;
  auto converted = tb::typescript_interface_to_schema(
      "type T = {\n  \"first-name\": string\n  status: 'on' | 'off'\n  // just a comment\n  // note: kept\n"
      "  readonly id: string\n  address: { city: string }\n  name:\n  : number\n}",
      notes);
  ASSERT_TRUE(converted) << failure_of(converted);
  const auto& properties = converted->as_object().at("properties").as_object();
  EXPECT_EQ(compact(properties.at("first-name")), R"({"type":"string"})");
  EXPECT_EQ(compact(properties.at("status")), R"({"enum":["on","off"],"type":"string"})");
  EXPECT_EQ(compact(properties.at("// note")), R"({"$ref":"#/definitions/kept"})");
  EXPECT_EQ(compact(properties.at("readonly id")), R"({"type":"string"})");
  EXPECT_EQ(compact(properties.at("address")),
            R"({"additionalProperties":false,"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"})");
  // The type stands on the next line, so name has an empty type here and becomes a reference
  // without a name. The line ": number" is then a member of its own with an empty name.
  EXPECT_EQ(compact(properties.at("name")), R"({"$ref":"#/definitions/"})");
  EXPECT_FALSE(properties.contains("")) << "an empty name drops the member";
  // There is exactly one note, so the member dropped for its empty name leaves none.
  EXPECT_EQ(notes, std::vector<std::string>{"已忽略无法识别的字段：// just a comment"});

  // Members split on ";" even inside an inline object.
  std::vector<std::string> more;
  // The first piece is "address: { city: string", whose type never closes its brace. It is
  // therefore not read as an object but becomes a reference named by the raw text.
  auto split = tb::typescript_interface_to_schema("{ address: { city: string; zip: string } }", more);
  ASSERT_TRUE(split);
  EXPECT_EQ(compact(split->as_object().at("properties").as_object().at("address")), R"({"$ref":"#/definitions/{ city: string"})");
}

// A trailing [] is applied before the union is split, so string | number[] is an array of the
// union. An enum needs every alternative quoted: 'a' | b falls back to anyOf, and the quotes stay
// in the reference name. Built-in names are case-sensitive, so String is a reference like any
// unknown name.
TEST(JsonSchemaTest, TypeScriptTypes) {
  struct Case {
    const char* type;
    const char* schema;
  };
  const Case cases[] = {
      {"string | null", R"({"anyOf":[{"type":"string"},{"type":"null"}]})"},
      {"string | number[]", R"({"items":{"anyOf":[{"type":"string"},{"type":"number"}]},"type":"array"})"},
      {"Record<string, number>", R"({"additionalProperties":{"type":"number"},"type":"object"})"},
      {"Record<string, Array<number>>", R"({"additionalProperties":{"items":{"type":"number"},"type":"array"},"type":"object"})"},
      {"Record<string,Record<string,number>>",
       R"({"additionalProperties":{"additionalProperties":{"type":"number"},"type":"object"},"type":"object"})"},
      {"Array<string>", R"({"items":{"type":"string"},"type":"array"})"},
      {"Date", R"({"$ref":"#/definitions/Date"})"},
      {"integer", R"({"$ref":"#/definitions/integer"})"},
      {"any", "{}"},
      {"unknown", "{}"},
      {"String", R"({"$ref":"#/definitions/String"})"},
      {"\"a\" | 'b'", R"({"enum":["a","b"],"type":"string"})"},
      {"'a' | b", R"({"anyOf":[{"$ref":"#/definitions/'a'"},{"$ref":"#/definitions/b"}]})"},
      {"", R"({"$ref":"#/definitions/"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_of_type(c.type), c.schema) << c.type;
}

// Unsupported syntax is looked for in the raw text, comments included: "price in cents" is refused
// for the word in. The brace cases separate a missing opening brace, a missing closing one, and "}
// {", where both exist in the wrong order.
TEST(JsonSchemaTest, TypeScriptRefusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{ onClick: () => void }", "当前第一版不支持泛型、Mapped Type、条件类型、keyof 或函数类型"},
      {"interface A extends B { a: string }", "当前第一版不支持泛型、Mapped Type、条件类型、keyof 或函数类型"},
      {"{ tasks: Array<Task> }", "当前第一版不支持泛型、Mapped Type、条件类型、keyof 或函数类型"},
      {"{ // price in cents\n a: number }", "当前第一版不支持泛型、Mapped Type、条件类型、keyof 或函数类型"},
      {"{ k: keyof T }", "当前第一版不支持泛型、Mapped Type、条件类型、keyof 或函数类型"},
      {"no braces", "TypeScript Interface 缺少对象起始符号"},
      {"{ a: string", "TypeScript Interface 缺少对象结束符号"},
      {"} {", "TypeScript Interface 对象结构无效"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(schema("typescript_to_schema", c.text)), c.message) << c.text;
  // Array is refused above around the named type Task, but passes around a primitive such as
  // string.
  EXPECT_TRUE(schema("typescript_to_schema", "{ tags: Array<string> }"));
}

}  // namespace
}  // namespace vuru::test::toolbox
