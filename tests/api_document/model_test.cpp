// The document workspace: validation messages in their order, the canonical text, the header rules
// and the redaction of examples.

#include "core/api_document/model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/api_document/errors.hpp"
#include "core/json/json.hpp"

namespace vuru::core::api_document {
namespace {

// It contains letters, so that the upper-case spelling in the table below really differs from this
// one.
const Uuid kModelProject = Uuid::parse("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b").value();

// The text must be valid JSON, as the result is unwrapped unchecked.
boost::json::value parse_text(std::string_view text) { return json::parse_value(text).value(); }

// An empty string means the workspace was accepted, and the tables use it that way. For a refusal
// the error code is checked here too, so the tables need to list messages only.
std::string model_message_of(const CoreResult<void>& result) {
  if (result) return "";
  const auto* doc = result.error().get_if<errors::ApiDocument>();
  if (doc == nullptr) return "<other error>";
  EXPECT_EQ(doc->code, kClientErrorCode);
  return doc->message;
}

// One member of an otherwise valid workspace is replaced, so a refusal can be traced to that
// member.
boost::json::value model_workspace_with(std::string_view member, std::string_view value_text) {
  auto ws = default_workspace(kModelProject);
  ws.get_object()[member] = parse_text(value_text);
  return ws;
}

// The operation joins a default workspace, so "default" is the one group it can refer to.
boost::json::value model_with_operation(std::string_view operation_text) {
  auto ws = default_workspace(kModelProject);
  ws.get_object()["operations"].get_array().push_back(parse_text(operation_text));
  return ws;
}

// A model name is well-formed text of at most 128 characters without control characters (C0, DEL,
// C1); any byte that starts no well-formed character refuses it.
TEST(WorkspaceValidation, ModelNamesAreWellFormedTextWithoutControls) {
  // The literals with a "b" after an escape are split in two because a hex escape takes in every
  // hex digit that follows: written together, \xA0b would be one escape and not U+00A0 followed by
  // b.
  const std::pair<std::string, bool> names[] = {
      {"User", true},
      {"Order Item", true},
      {"\xE7\x94\xA8\xE6\x88\xB7", true},
      {"\xF0\x9F\x98\x80", true},
      {"a\xC2\xA0" "b", true},          // U+00A0 is no control
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"a\tb", false},
      {"a\x7F", false},
      {"a\xC2\x9B" "b", false},         // U+009B, a C1 control
      {"a\xFF", false},                // no character starts with 0xFF
      {"a\x80", false},                // a stray continuation byte
      {"a\xE4\xB8", false},            // cut short
      {"a\xC0\xAF", false},            // overlong
      {"a\xED\xA0\x80", false},        // a surrogate
      {"a\xF4\x90\x80\x80", false},    // above U+10FFFF
  };
  // PrintToString escapes the control characters and broken bytes, so a failing name can be read
  // in the output.
  for (const auto& [name, is_valid] : names) EXPECT_EQ(is_valid_model_name(name), is_valid) << testing::PrintToString(name);
}

TEST(WorkspaceValidation, DefaultWorkspaceBelongsToItsProject) {
  const auto ws = default_workspace(kModelProject);
  EXPECT_EQ(model_message_of(validate_workspace(kModelProject, ws)), "");
  // The workspace is sound in itself and refused just because its project_id is not the project
  // asked for.
  EXPECT_EQ(model_message_of(validate_workspace(Uuid::v4().value(), ws)), "文档工作区不属于当前项目");
  // Keys are sorted and no spaces are written. "schema_version" comes before "schemas" because the
  // underscore (0x5F) sorts before "s" (0x73).
  EXPECT_EQ(canonical_json_text(ws).value(),
            R"({"description":"","groups":[{"id":"default","name":"默认分组","sort_order":0}],"operations":[],)"
            R"("project_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","schema_version":1,"schemas":[],"title":""})");
}

TEST(WorkspaceValidation, RootChecksInOrder) {
  struct Case {
    std::string member;
    std::string value;
    std::string message;
  };
  // The version must be the integer 1; even 1.0 is refused. The project id is compared as a UUID,
  // so upper case and braces pass. Group ids are trimmed but keep their case: " default " repeats
  // "default", "Default" does not. Group names are compared without case, so "Orders" and "orders"
  // clash, and 64 characters fit where 65 do not. A schema root may be an object or a boolean.
  // Schema A may refer to B, which comes later in the list, so references are checked against all
  // the names.
  const Case cases[] = {
      {"schema_version", "1.0", "文档工作区 Schema 版本不兼容"},
      {"schema_version", "\"1\"", "文档工作区 Schema 版本不兼容"},
      {"schema_version", "2", "文档工作区 Schema 版本不兼容"},
      {"project_id", "\"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B\"", ""},
      {"project_id", "\"{0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b}\"", ""},
      {"project_id", "\"not-a-uuid\"", "文档工作区 project_id 无效"},
      {"project_id", "7", "文档工作区 project_id 无效"},
      {"groups", "{}", "文档工作区 groups 字段必须是数组"},
      {"operations", "null", "文档工作区 operations 字段必须是数组"},
      {"schemas", "1", "文档工作区 schemas 字段必须是数组"},
      {"groups", R"([{"id":"default","name":"a"},{"id":"Default","name":"b"}])", ""},
      {"groups", R"([{"id":"default","name":"Orders"},{"id":"x","name":"orders"}])", "文档分组名称不能重复"},
      {"groups", R"([{"id":"default","name":"a"},{"id":" default ","name":"b"}])", "文档分组 ID 不能重复"},
      {"groups", R"([{"id":"x","name":"a"}])", "文档工作区缺少默认分组"},
      {"groups", R"([{"id":"default","name":"   "}])", "文档分组名称不能为空"},
      {"groups", R"([{"id":"default","name":")" + std::string(64, 'n') + "\"}]", ""},
      {"groups", R"([{"id":"default","name":")" + std::string(65, 'n') + "\"}]", "文档分组名称长度不能超过 64 个字符"},
      {"groups", "[3]", "文档分组必须是对象"},
      {"schemas", R"([{"name":"Order Item","schema":true},{"name":"订单","schema":{}},{"name":"1a.b-c_d","schema":{}}])", ""},
      {"schemas", R"([{"name":"a\tb","schema":{}}])", "数据模型名称只能包含字母、数字、点、短横线和下划线，且不能以数字开头"},
      {"schemas", R"([{"name":"User","schema":{}},{"name":"user","schema":{}}])", "数据模型名称不能重复"},
      {"schemas", R"([{"name":"User","schema":null}])", "数据模型 JSON Schema 根节点必须是对象或布尔值"},
      {"schemas", R"([{"name":"User"}])", "数据模型缺少 JSON Schema"},
      {"schemas", R"([{"name":"A","schema":{"$ref":"#/components/schemas/B"}},{"name":"B","schema":{}}])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member + "=" + c.value);
    EXPECT_EQ(model_message_of(validate_workspace(kModelProject, model_workspace_with(c.member, c.value))), c.message);
  }
  // Two faults at once show the order: schema_version is missing and project_id is a number, and
  // the missing version is the one reported.
  auto missing = default_workspace(kModelProject);
  missing.get_object().erase("schema_version");
  missing.get_object()["project_id"] = 1;
  EXPECT_EQ(model_message_of(validate_workspace(kModelProject, missing)), "文档工作区缺少 schema_version");
  // With both lists gone, groups is reported, so it is checked ahead of operations.
  auto no_arrays = default_workspace(kModelProject);
  no_arrays.get_object().erase("groups");
  no_arrays.get_object().erase("operations");
  EXPECT_EQ(model_message_of(validate_workspace(kModelProject, no_arrays)), "文档工作区 groups 字段必须是数组");
  EXPECT_EQ(model_message_of(validate_workspace(kModelProject, parse_text("[]"))), "文档工作区根节点必须是对象");
}

TEST(WorkspaceValidation, OperationChecks) {
  // The members shared by most cases, without braces, so that each case can close the object with
  // its own method and path.
  const std::string base = R"("id":"op1","name":"List","group_id":"default")";
  struct Case {
    std::string operation;
    std::string message;
  };
  // Method and path are trimmed, and the method's case is ignored: " get " and "  /a" pass.
  // Seventeen letters G give the length message, so length is checked before the list of supported
  // methods. A null is accepted for request_schema but not for the array fields. A missing name is
  // treated like an empty one.
  const Case cases[] = {
      {"{" + base + R"(,"method":" get ","path":"/a"})", ""},
      {"{" + base + R"(,"method":"Patch","path":"  /a"})", ""},
      {"{" + base + R"(,"method":"TRACE","path":"/a"})", "接口 Method 不受支持"},
      {"{" + base + R"(,"method":"CONNECT","path":"/a"})", "接口 Method 不受支持"},
      {"{" + base + R"(,"method":")" + std::string(17, 'G') + R"(","path":"/a"})", "接口 Method长度不能超过 16 个字符"},
      {"{" + base + R"(,"method":"GET","path":"a"})", "接口 Path 必须以 / 开头"},
      {"{" + base + R"(,"method":"GET","path":"/a","query_fields":null})", "接口字段 query_fields 必须是数组"},
      {"{" + base + R"(,"method":"GET","path":"/a","examples":{}})", "接口字段 examples 必须是数组"},
      {"{" + base + R"(,"method":"GET","path":"/a","request_schema":null})", ""},
      {"{" + base + R"(,"method":"GET","path":"/a","response_schema":{"$ref":"#/components/schemas/Order"}})",
       "JSON Schema 引用了不存在的数据模型 Order"},
      {R"({"id":"op1","name":"L","group_id":"nope","method":"GET","path":"/a"})", "接口引用了不存在的文档分组"},
      {R"({"id":"op1","group_id":"default","method":"GET","path":"/a"})", "接口名称不能为空"},
      {R"({"id":"op1","name":")" + std::string(129, 'x') + R"(","group_id":"default","method":"GET","path":"/a"})",
       "接口名称长度不能超过 128 个字符"},
      {"7", "文档接口必须是对象"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 120 characters because one case carries a name of 129.
    SCOPED_TRACE(c.operation.substr(0, 120));
    EXPECT_EQ(model_message_of(validate_workspace(kModelProject, model_with_operation(c.operation))), c.message);
  }
  // Ids are trimmed before they are compared, so " op1 " repeats "op1" and the second operation is
  // refused.
  auto twice = model_with_operation("{" + base + R"(,"method":"GET","path":"/a"})");
  twice.get_object()["operations"].get_array().push_back(
      parse_text(R"({"id":" op1 ","name":"L","group_id":"default","method":"GET","path":"/a"})"));
  EXPECT_EQ(model_message_of(validate_workspace(kModelProject, twice)), "文档接口 ID 不能重复");
}

TEST(CanonicalText, SortsKeysAndWritesNumbersCanonically) {
  boost::json::object object;
  // Members are added out of order on purpose. They come out sorted by bytes, which puts "é" (0xC3
  // 0xA9) after "z" (0x7A). Doubles stay recognisable as such: 100.0 and 0.0 keep their fraction,
  // and 1e16 has no plus sign in its exponent, while the integer 1 is written bare.
  object["b"] = 1;
  object["a"] = boost::json::array{true, nullptr, "x/y"};
  object["\xc3\xa9"] = 100.0;
  object["z"] = 1e16;
  object["y"] = 0.0;
  EXPECT_EQ(canonical_json_text(object).value(), R"({"a":[true,null,"x/y"],"b":1,"y":0.0,"z":1e16,"é":100.0})");
  EXPECT_EQ(canonical_json_text(parse_text(R"({"k":1,"k":2,"s":"\u0001\n"})")).value(), R"({"k":2,"s":"\u0001\n"})");
}

TEST(HeaderRules, Table) {
  struct Case {
    const char* name;
    bool excluded, secret, documented;
  };
  // The three answers are separate, and a header may get no from all of them: User-Agent is
  // neither excluded nor secret, yet it is not documented. In this table a documented header is
  // never excluded or secret. Secret names match in lower case and with underscores, as
  // x_refresh_token shows, and with a suffix, as X-Signature-V2 does. The empty name is excluded,
  // and so is " :authority" despite its leading space.
  const Case cases[] = {
      {"Authorization", false, true, false},  {"X-Api-Key", false, true, false},
      {"X-Client-Secret", false, true, false}, {"X-Refresh-Token", false, true, false},
      {"X-Signature-V2", false, true, false}, {"x_refresh_token", false, true, false},
      {"X-Token", false, true, false},        {"Accept", false, false, true},
      {"Content-Type", false, false, true},   {"X-Tenant", false, false, true},
      {"Content-Length", true, false, false}, {"Sec-Fetch-Mode", false, false, false},
      {"Sec-WebSocket-Key", false, false, false}, {"CF-Ray", false, false, false},
      {"User-Agent", false, false, false},    {"x-vexlin-route", true, false, false},
      {" :authority", true, false, false},    {"", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_excluded_header(c.name), c.excluded);
    EXPECT_EQ(is_secret_header(c.name), c.secret);
    EXPECT_EQ(is_documented_request_header(c.name), c.documented);
  }
  auto fields = parse_text(R"([{"name":"Accept"},{"name":"Cookie"},{"id":"x"},5,{"name":"User-Agent"}])").get_array();
  // The filter edits the list in place, so the second mode needs its own copy.
  auto lenient = fields;
  // With true, just the documented request headers stay. With false, Cookie and User-Agent stay
  // too. Both modes drop the object without a name and the bare number 5.
  retain_header_fields(fields, true);
  EXPECT_EQ(json::to_text(boost::json::value(fields)).value(), R"([{"name":"Accept"}])");
  retain_header_fields(lenient, false);
  EXPECT_EQ(json::to_text(boost::json::value(lenient)).value(),
            R"([{"name":"Accept"},{"name":"Cookie"},{"name":"User-Agent"}])");
}

TEST(Redaction, SecretsReplacedAndExamplesLimited) {
  // Keys match whatever their case and separators, so "Pass-Word" counts as a password. The whole
  // value is replaced whatever its type: the array under "tokens" and the object under "secret"
  // each become one marker. Lists are searched to reach members nested inside them.
  auto value = parse_text(R"({"Pass-Word":"p","api_key":"k","access_token":"t","tokens":[1],"name":"n",)"
                     R"("list":[{"secret":{"deep":1}},{"ok":2}]})");
  redact_sensitive_values(value);
  EXPECT_EQ(json::to_text(value).value(),
            R"({"Pass-Word":"<redacted>","access_token":"<redacted>","api_key":"<redacted>",)"
            R"("list":[{"secret":"<redacted>"},{"ok":2}],"name":"n","tokens":"<redacted>"})");

  // The compact text of a string is its length plus two quotes.
  boost::json::value at_limit(boost::json::string(kMaxExampleBytes - 2, 'a'));
  // One character more than the value above: kMaxExampleBytes - 1 letters plus two quotes come to
  // one byte over the limit.
  boost::json::value over(boost::json::string(kMaxExampleBytes - 1, 'a'));
  limit_example_size(at_limit);
  limit_example_size(over);
  EXPECT_EQ(at_limit.get_string().size(), kMaxExampleBytes - 2);
  // An oversized example is replaced as a whole by the marker; it is not cut short.
  EXPECT_EQ(over.get_string(), kExampleOmitted);

  auto snapshot = parse_text(R"({"query":[{"name":"password","value":"q"}],"headers":[{"name":"Cookie","value":"c"},)"
                        R"({"name":"Accept","value":"a"}],"body":{"password":"p"}})");
  // With true the payload is treated as a request snapshot: the Cookie header is dropped from the
  // list and the password in the body is replaced. Redaction goes by member key, and the query
  // entry has the keys "name" and "value", so it stays as it is.
  sanitize_example_payload(snapshot, true);
  EXPECT_EQ(json::to_text(snapshot).value(),
            R"({"body":{"password":"<redacted>"},"headers":[{"name":"Accept","value":"a"}],)"
            R"("query":[{"name":"password","value":"q"}]})");
  // A bare string has no members to redact and no headers to filter, so it passes through
  // unchanged.
  boost::json::value plain = "hello";
  sanitize_example_payload(plain, false);
  EXPECT_EQ(plain.get_string(), "hello");
}

TEST(ExchangeLists, NameHelpers) {
  std::vector<boost::json::value> items = {parse_text(R"({"name":"user","id":"1"})"), parse_text(R"({"name":"User","id":"2"})"),
                                           parse_text(R"({"name":" user","id":"3"})"), parse_text(R"({"id":"4"})")};
  // "user" and "User" fall on the same lower-case key, and the later one wins, hence id "2". Names
  // are not trimmed, so " user" has a key of its own.
  const auto lowered = document_exchange::collect_lowercase_names(items);
  EXPECT_EQ(lowered.at("user"), "2");
  // The item without a name is left out, which leaves three of the four.
  EXPECT_EQ(document_exchange::map_ids_to_names(items).size(), 3u);
  // Removal ignores case and takes out each match, here ids 1 and 2. The item with the leading
  // space and the nameless one stay, in their old order, so id 3 is now first.
  document_exchange::remove_by_name(items, "USER");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].get_object().at("id").get_string(), "3");
}

}  // namespace
}  // namespace vuru::core::api_document
