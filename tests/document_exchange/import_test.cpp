// The import of OpenAPI 3.x and Swagger 2.0 fixtures in JSON and YAML: counts, ids, order,
// fields, schemas, examples and warnings, and the pipeline's checks and limits.

#include "core/document_exchange/import_pipeline.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/importers.hpp"
#include "core/json/writer.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::code_of;
using testing::fixture_path;
using testing::kTestProject;
using testing::message_of;
using testing::parse;

// Serialises with the project's own json::Writer in the order the members are stored. The expected
// strings are compared byte for byte, so an expectation has to list its members in the document's
// order, which members_sorted checks separately.
std::string compact(const boost::json::value& value) {
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

// Gives one printable form for three situations: a missing member reads "<absent>", a string reads
// as its bare text without quotes, and everything else reads as compact JSON. The bare text makes
// expectations short but loses the type: the number 1 and the string "1" both read as 1, and a
// JSON null reads like the string "null". Tests that care about that difference use compact
// instead, which keeps the quotes.
std::string text_of(const boost::json::value& value, std::string_view key) {
  const auto* found = value.as_object().if_contains(key);
  if (found == nullptr) return "<absent>";
  if (found->is_string()) return std::string(found->get_string());
  return compact(*found);
}

// Group id -> group name of a converted document.
std::map<std::string, std::string> group_names(const boost::json::value& document) {
  // Keyed by id because an operation stores only its group_id. A repeated id would keep the last
  // name, so this map cannot reveal duplicate groups; group_list shows each entry.
  std::map<std::string, std::string> names;
  for (const auto& group : document.at("groups").as_array()) {
    names[std::string(group.at("id").as_string())] = std::string(group.at("name").as_string());
  }
  return names;
}

// "name:type:required:example" of each field of a list.
std::string fields_of(const boost::json::value& operation, std::string_view key) {
  std::string out;
  for (const auto& field : operation.at(key).as_array()) {
    // The separator depends on the text so far, not on an index. This works because even a field
    // whose texts are all empty adds three colons, so out is no longer empty after the first
    // field. An optional integer parameter "page" with example 1 gives "page:integer:false:1", and
    // an empty list gives "".
    if (!out.empty()) out += ",";
    out += text_of(field, "name") + ":" + text_of(field, "type") + ":" + text_of(field, "required") + ":" +
           text_of(field, "example");
    // The ids are generated afresh at each import, so they are left out of the returned text and
    // only their form is checked. The check has to be an EXPECT: a fatal ASSERT needs a function
    // returning void.
    EXPECT_TRUE(testing::is_v7_id(field.at("id").as_string()));
  }
  return out;
}

// The expected values of one operation, written as text_of prints them: "null" stands for a JSON
// null, while an empty string means empty text or, for the field lists, no fields. The rows are
// filled by position, so a member added or moved here shifts the values of each table that uses
// it.
struct OperationExpectation {
  std::string method;
  std::string path;
  std::string id;  // "<new>" for a generated id
  std::string name;
  std::string group;
  std::string status;
  std::string status_code;
  std::string content_type;
  std::string response_content_type;
  std::string path_fields;
  std::string query_fields;
  std::string header_fields;
  std::string request_schema;
  std::string response_schema;
};

// `dialect`: what the operations and models record as their schemas' dialect.
void expect_operations(const boost::json::value& document, const std::vector<OperationExpectation>& expected,
                       bool openapi3, std::string_view dialect) {
  // Collected once so that each operation can be checked by the name of its group. The lookup
  // below uses at(), which throws if an operation refers to a group id that the document does not
  // list.
  const auto names = group_names(document);
  const auto& operations = document.at("operations").as_array();
  // Guards the indexing below. A fatal failure leaves only this helper, and the calling test goes
  // on with its remaining checks.
  ASSERT_EQ(operations.size(), expected.size());
  // Operations are compared by position, so the order of the converted document is part of the
  // expectation, not just its contents.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& op = operations[i];
    const auto& want = expected[i];
    SCOPED_TRACE(want.method + " " + want.path);
    EXPECT_EQ(text_of(op, "method"), want.method);
    EXPECT_EQ(text_of(op, "path"), want.path);
    // An operation without an id of its own in the expectation must carry a well-formed generated
    // one. Any other value is compared literally, blanks included, as in " getBook ".
    if (want.id == "<new>") {
      EXPECT_TRUE(testing::is_v7_id(op.at("id").as_string())) << op.at("id");
    } else {
      EXPECT_EQ(text_of(op, "id"), want.id);
    }
    EXPECT_EQ(text_of(op, "name"), want.name);
    EXPECT_EQ(names.at(std::string(op.at("group_id").as_string())), want.group);
    EXPECT_EQ(text_of(op, "status"), want.status);
    EXPECT_EQ(text_of(op, "response_status_code"), want.status_code);
    EXPECT_EQ(text_of(op, "content_type"), want.content_type);
    // For OpenAPI 3.x the request content type must equal content_type, and the response has its
    // own. For Swagger 2.0 both members must be missing altogether, not null, which is why
    // "<absent>" is expected.
    EXPECT_EQ(text_of(op, "request_content_type"), openapi3 ? want.content_type : "<absent>");
    EXPECT_EQ(text_of(op, "response_content_type"), openapi3 ? want.response_content_type : "<absent>");
    EXPECT_EQ(fields_of(op, "path_fields"), want.path_fields);
    EXPECT_EQ(fields_of(op, "query_fields"), want.query_fields);
    EXPECT_EQ(fields_of(op, "header_fields"), want.header_fields);
    EXPECT_EQ(text_of(op, "request_schema"), want.request_schema);
    EXPECT_EQ(text_of(op, "response_schema"), want.response_schema);
    // Imported bodies are described by request_schema and response_schema, so both field lists for
    // bodies stay empty.
    EXPECT_EQ(text_of(op, "body_fields"), "[]");
    EXPECT_EQ(text_of(op, "response_fields"), "[]");
    EXPECT_EQ(text_of(op, "schema_dialect"), dialect);
    // The count catches members that no check above names. OpenAPI 3.x has 20: the 19 that
    // ImportedOperations.MembersOfEachImporter lists for the importer alone, plus schema_dialect,
    // which is present once the whole pipeline has run. Swagger 2.0 has two fewer, since it
    // records no separate request and response content types. A new operation member has to be
    // counted here and listed there.
    EXPECT_EQ(op.as_object().size(), openapi3 ? 20u : 18u);
  }
  for (const auto& model : document.at("schemas").as_array()) EXPECT_EQ(text_of(model, "schema_dialect"), dialect);
}

// Keeps the stored order and prints sort_order beside each name, as in "Store#1", so one
// comparison covers the position in the array as well as the recorded number.
std::string group_list(const boost::json::value& document) {
  std::string out;
  for (const auto& group : document.at("groups").as_array()) {
    if (!out.empty()) out += ",";
    out += text_of(group, "name") + "#" + text_of(group, "sort_order");
  }
  return out;
}

// Joins the parts of a model with "|" and the models with ";". An empty description leaves nothing
// between the bars, as in "Author||{...}". The schema goes through text_of, so one that is just a
// string appears without quotes.
std::string schema_list(const boost::json::value& document) {
  std::string out;
  for (const auto& schema : document.at("schemas").as_array()) {
    EXPECT_TRUE(testing::is_v7_id(schema.at("id").as_string()));
    if (!out.empty()) out += ";";
    out += text_of(schema, "name") + "|" + text_of(schema, "description") + "|" + text_of(schema, "schema");
  }
  return out;
}

// Every object of a value holds its members in ascending byte order.
bool members_sorted(const boost::json::value& value) {
  // Arrays have no order of their own to check, but the objects inside them do, so the walk goes
  // through each element.
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) {
      if (!members_sorted(element)) return false;
    }
    return true;
  }
  const auto* object = value.if_object();
  if (object == nullptr) return true;
  // A view is enough, since it points at a key of an object that does not change during the loop.
  // Comparing string views orders the keys by unsigned bytes, so upper case comes before lower
  // case and non-ASCII text after both.
  std::string_view previous;
  bool first = true;
  for (const auto& m : *object) {
    // The flag is needed because previous starts out empty: without it, an object whose first key
    // is "" would fail, as "" is not less than "". The comparison is strict, so an equal neighbour
    // would fail too.
    if (!first && !(previous < m.key())) return false;
    first = false;
    previous = m.key();
    if (!members_sorted(m.value())) return false;
  }
  return true;
}

// Runs an OpenAPI 3.0 file through the whole pipeline, from path to converted document, and checks
// each part of the result: source details, groups, operations, models and examples.
TEST(OpenApi3Import, BookshopFixture) {
  auto result = load_import_document(kTestProject, fixture_path("bookshop_openapi30.json").string());
  ASSERT_TRUE(result) << message_of(result);
  EXPECT_EQ(result->source, DocumentImportSource::open_api30);
  EXPECT_EQ(result->source_version, "3.0.3");
  EXPECT_EQ(result->source_format, "json");
  EXPECT_TRUE(result->warnings.empty());
  const auto& doc = result->document;
  EXPECT_TRUE(members_sorted(doc));
  EXPECT_EQ(text_of(doc, "title"), "Bookshop");
  EXPECT_EQ(text_of(doc, "description"), "Books and orders");
  EXPECT_EQ(text_of(doc, "project_id"), kTestProject.to_string());
  EXPECT_EQ(text_of(doc, "schema_version"), "1");
  EXPECT_EQ(group_list(doc), "默认分组#0,Store#1,books#2");
  const std::string book_ref = R"({"$ref":"#/components/schemas/Book"})";
  // The paths come in byte order and the methods within a path in a fixed order. The first row
  // shows that a response can supply a content type and a schema while the status code stays null.
  // In the last row the operation id and the parameter example keep their surrounding blanks.
  expect_operations(doc,
                    {
                        {"GET", "/books", "<new>", "/books", "books", "published", "null", "null", "application/xml", "",
                         "page:integer:false:1", "", "null", R"({"type":"string"})"},
                        {"POST", "/books", "createBook", "createBook", "默认分组", "published", "201", "application/json",
                         "application/json", "", "", "", book_ref, book_ref},
                        {"DELETE", "/books/{id}", "<new>", "/books/{id}", "books", "deprecated", "204", "null", "null",
                         "id:integer:true:", "", "", "null", "null"},
                        {"GET", "/books/{id}", " getBook ", "Get a book", "books", "published", "200", "null",
                         "application/json", "id:integer:true:", "", "X-Trace:string:false: t-1 ", "null", book_ref},
                    },
                    true, "openapi-3.0");
  // The reference from Book to Author stays a reference in the stored model. It is only expanded
  // when an example is generated, as generated_book below shows.
  EXPECT_EQ(schema_list(doc),
            R"(Author||{"properties":{"email":{"format":"email","type":"string"},"name":{"type":"string"}},"type":"object"};)"
            R"(Book|A book|{"description":"A book","properties":{"api_token":{"example":"abc","type":"string"},)"
            R"("author":{"$ref":"#/components/schemas/Author"},"id":{"type":"integer"},"title":{"type":"string"}},"type":"object"})");

  // Examples: generated from the schema, taken from the document, made of parameters only.
  const auto& ops = doc.at("operations").as_array();
  // One generated or imported example, tied to its operation by its index in the operations array.
  // The operation at index 2, the DELETE, has no example and is checked after the loop.
  struct ExampleCase {
    std::size_t operation;
    std::string name;
    std::string source;
    std::string request;
    std::string response;
  };
  // What the Book schema yields as sample data: the reference to Author is expanded, the email
  // format gives an address, other strings give "string" and integers give 0. The schema's own
  // example "abc" for api_token does not appear; a redaction mark takes its place.
  const std::string generated_book =
      R"({"api_token":"<redacted>","author":{"email":"user@example.com","name":"string"},"id":0,"title":"string"})";
  // The second case mixes both origins: its request body comes from the document and its response
  // body from the schema, and that is enough for the source to read "imported" although the name
  // still speaks of generation. In the last case the header value is "t-1", while the stored field
  // keeps " t-1 " with its blanks.
  const ExampleCase cases[] = {
      {0, "根据 Schema 生成", "generated", R"({"body":null,"headers":[],"query":[{"name":"page","value":"1"}]})",
       R"({"body":"string","headers":[],"status_code":null})"},
      {1, "根据 Schema 生成", "imported", R"({"body":{"title":"Dune","year":1965},"headers":[],"query":[]})",
       R"({"body":)" + generated_book + R"(,"headers":[],"status_code":201})"},
      {3, "根据 Schema 生成", "generated", R"({"body":null,"headers":[{"name":"X-Trace","value":"t-1"}],"query":[]})",
       R"({"body":)" + generated_book + R"(,"headers":[],"status_code":200})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const auto& examples = ops[c.operation].at("examples").as_array();
    // Must be fatal, because the lines below read the first element.
    ASSERT_EQ(examples.size(), 1u);
    const auto& example = examples[0];
    EXPECT_TRUE(testing::is_v7_id(example.at("id").as_string()));
    EXPECT_EQ(text_of(example, "name"), c.name);
    EXPECT_EQ(text_of(example, "source"), c.source);
    EXPECT_EQ(text_of(example, "request"), c.request);
    EXPECT_EQ(text_of(example, "response"), c.response);
    // An example repeats the status code and request content type of its operation, so it is
    // compared with the operation itself and not with a second table of values.
    EXPECT_EQ(text_of(example, "status_code"), text_of(ops[c.operation], "response_status_code"));
    EXPECT_EQ(text_of(example, "request_content_type"), text_of(ops[c.operation], "request_content_type"));
  }
  EXPECT_EQ(text_of(ops[2], "examples"), "[]");
}

TEST(OpenApi3Import, YamlScalarsAndAliases) {
  auto result = load_import_document(kTestProject, fixture_path("metrics_openapi31.yaml").string());
  ASSERT_TRUE(result) << message_of(result);
  EXPECT_EQ(result->source, DocumentImportSource::open_api31);
  EXPECT_EQ(result->source_format, "yaml");
  const auto& doc = result->document;
  EXPECT_TRUE(members_sorted(doc));
  EXPECT_EQ(text_of(doc, "title"), "Quoted: title");
  EXPECT_EQ(text_of(doc, "description"), "Multi\nline\n");
  // The types matter here as much as the values: "text" must remain the string "200", while 31, -7
  // and 1.5 are numbers, and true and null are not strings. The same object is expected as the
  // response body of the first operation and the request body of the second.
  const std::string sample = R"({"big":31,"neg":-7,"none":null,"ok":true,"text":"200","value":1.5})";
  // An OpenAPI 3.1 document records the JSON Schema 2020-12 dialect, where 3.0 and Swagger 2.0
  // documents record "openapi-3.0". Examples of parameters are held as text, so 10 and true appear
  // in fields whose type is string.
  expect_operations(doc,
                    {
                        {"GET", "/metrics/{name}", "readMetric", "readMetric", "Metrics", "published", "200", "null",
                         "application/json", "name:string:true:cpu", "limit:string:false:10,flag:string:false:true", "",
                         "null", "null"},
                        {"POST", "/metrics/{name}", "<new>", "Push", "默认分组", "published", "201", "application/json",
                         "null", "", "", "", "null", "null"},
                    },
                    true, "json-schema-2020-12");
  const auto& ops = doc.at("operations").as_array();
  // When only one side has a body in the document, the example is named after that side: a
  // response example for the first operation, a request example for the second.
  EXPECT_EQ(text_of(ops[0].at("examples").at(0), "response"), R"({"body":)" + sample + R"(,"headers":[],"status_code":200})");
  EXPECT_EQ(text_of(ops[0].at("examples").at(0), "name"), "响应示例");
  EXPECT_EQ(text_of(ops[1].at("examples").at(0), "request"), R"({"body":)" + sample + R"(,"headers":[],"query":[]})");
  EXPECT_EQ(text_of(ops[1].at("examples").at(0), "name"), "请求示例");
  EXPECT_EQ(text_of(ops[1].at("examples").at(0), "source"), "imported");
  EXPECT_EQ(schema_list(doc), R"(Metric||{"type":"object"})");
}

// Checks the JSON and the YAML form of one Swagger document against the same table, then compares
// the two results with each other. The second comparison covers the members that the table leaves
// out.
TEST(Swagger2Import, JsonAndYamlTwinsGiveTheSameDocument) {
  std::string shapes[2];
  // Advances once per name, so the list of fixtures and the size of shapes have to stay equal.
  int index = 0;
  for (std::string_view name : {"legacy_swagger20.json", "legacy_swagger20.yaml"}) {
    SCOPED_TRACE(name);
    auto result = load_import_document(kTestProject, fixture_path(name).string());
    ASSERT_TRUE(result) << message_of(result);
    EXPECT_EQ(result->source, DocumentImportSource::swagger20);
    EXPECT_EQ(result->source_version, "2.0");
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0], kSwaggerWarning);
    const auto& doc = result->document;
    EXPECT_TRUE(members_sorted(doc));
    EXPECT_EQ(text_of(doc, "title"), "Legacy shop");
    // The groups keep B before A, so they are not sorted by name, and the default group comes
    // first with number 0.
    EXPECT_EQ(group_list(doc), "默认分组#0,B#1,A#2");
    const std::string pet_ref = R"({"$ref":"#/components/schemas/Pet"})";
    // The third row shows that an operationId serving as the name is not trimmed: " x " is both id
    // and name. The last argument but one is false, which makes the helper expect 18 members and
    // no separate request or response content type.
    expect_operations(doc,
                      {
                          {"GET", "/api/pets/{petId}", "<new>", "/api/pets/{petId}", "A", "published", "null",
                           "application/xml", "", "petId:integer:true:", "", "", pet_ref, "null"},
                          {"GET", "/api/pets/{petId}", "<new>", "Fetch pet", "默认分组", "published", "null",
                           "application/xml", "", "petId:integer:true:", "verbose:boolean:false:true", "", pet_ref,
                           R"({"items":{"$ref":"#/components/schemas/Pet"},"type":"array"})"},
                          {"PUT", "/api/pets/{petId}", " x ", " x ", "A", "published", "200", "application/json", "",
                           "petId:integer:true:", "", "", pet_ref, pet_ref},
                          {"POST", "/api/users", "<new>", "/api/users", "默认分组", "published", "null",
                           "application/xml", "", "", "", "", "null", "null"},
                      },
                      false, "openapi-3.0");
    // "Weird" is a definition whose schema is the plain string "x" and not an object. It is
    // carried over as it stands and does not stop the import.
    EXPECT_EQ(schema_list(doc),
              R"(Pet|A pet|{"description":"A pet","properties":{"tag":{"$ref":"#/components/schemas/Tag"}},"type":"object"};)"
              R"(Tag||{"type":"string"};Weird||x)");
    for (const auto& op : doc.at("operations").as_array()) EXPECT_EQ(text_of(op, "examples"), "[]");
    // The shape without the fresh ids.
    auto copy = doc;
    // Each import generates new ids, so two runs never match until these are removed. The fields
    // inside the three lists have their own ids, which need the inner loop. Examples hold ids as
    // well, but the check above has shown those lists to be empty.
    for (auto& op : copy.at("operations").as_array()) {
      op.as_object().erase("id");
      for (std::string_view list : {"path_fields", "query_fields", "header_fields"}) {
        for (auto& field : op.at(list).as_array()) field.as_object().erase("id");
      }
      // Refers to the generated id of a group, so it differs between the runs just as the ids
      // themselves do. The group an operation belongs to has already been checked by name in
      // expect_operations.
      op.as_object().erase("group_id");
    }
    for (auto& schema : copy.at("schemas").as_array()) schema.as_object().erase("id");
    for (auto& group : copy.at("groups").as_array()) group.as_object().erase("id");
    shapes[index++] = compact(copy);
  }
  EXPECT_EQ(shapes[0], shapes[1]);
}

// Swagger 2.0 has a "file" type that OpenAPI 3.x schemas lack, so it has to be rewritten as a
// binary string wherever a schema can stand: directly in a response, in array items and in the
// properties of a definition.
TEST(Swagger2Import, FileTypesBecomeBinaryStrings) {
  const std::string document = R"({"swagger":"2.0","paths":{
    "/upload":{"post":{"consumes":["multipart/form-data"],
      "parameters":[{"name":"file","in":"formData","type":"file","required":true}],
      "responses":{"200":{"description":"the stored file","schema":{"type":"file"}}}}},
    "/meta":{"put":{"parameters":[{"name":"body","in":"body","schema":{"$ref":"#/definitions/Upload"}}],
      "responses":{"201":{"description":"ok","schema":{"type":"array","items":{"type":"file","format":"byte"}}}}}}},
    "definitions":{"Upload":{"type":"object","properties":{"content":{"type":"file"},"type":{"type":"string"},
      "example":{"type":"file"}},"example":{"type":"file"},"x-kind":{"type":"file"}}}})";
  auto result = import_document_bytes(kTestProject, document, ImportFormat::json);
  ASSERT_TRUE(result) << message_of(result);
  EXPECT_TRUE(members_sorted(result->document));
  const auto& ops = result->document.at("operations").as_array();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(text_of(ops[0], "path"), "/meta");
  // The items were declared with the format "byte". The rewrite replaces a format that is already
  // there and does not merely add a missing one.
  EXPECT_EQ(text_of(ops[0], "response_schema"), R"({"items":{"format":"binary","type":"string"},"type":"array"})");
  EXPECT_EQ(text_of(ops[1], "response_schema"), R"({"format":"binary","type":"string"})");
  // The file was sent as a formData parameter, and such parameters produce no request schema. Only
  // the body parameter of /meta would give one.
  EXPECT_EQ(text_of(ops[1], "request_schema"), "null");
  // Properties become binary strings, whatever their names; example data and extensions stay as written.
  EXPECT_EQ(schema_list(result->document),
            R"(Upload||{"example":{"type":"file"},"properties":{"content":{"format":"binary","type":"string"},)"
            R"("example":{"format":"binary","type":"string"},"type":{"type":"string"}},"type":"object","x-kind":{"type":"file"}})");
}

// Exercises the version check on bare roots, without paths, so that no later step of the import
// can affect the result.
TEST(ImportPipeline, VersionDetection) {
  struct Case {
    std::string root;
    std::string code;
    std::string detail;  // version text or message
  };
  // A string in "openapi" decides alone: "2.0" is refused there even with a valid "swagger" beside
  // it. A value that is not a string is passed over, so 3 with swagger "2.0" is read as Swagger.
  // OpenAPI needs all three parts of the version, hence "3.0" is unsupported, while Swagger needs
  // exactly the string "2.0". An empty detail in a failing case means that the message is not
  // compared.
  const Case cases[] = {
      {R"({"openapi":"3.0.3"})", "<ok>", "3.0.3"},
      {R"({"openapi":"3.1.0"})", "<ok>", "3.1.0"},
      {R"({"openapi":"3.0"})", "DOCUMENT_IMPORT_OPENAPI_VERSION_UNSUPPORTED", "暂不支持 OpenAPI 3.0"},
      {R"({"openapi":"3.2.0"})", "DOCUMENT_IMPORT_OPENAPI_VERSION_UNSUPPORTED", "暂不支持 OpenAPI 3.2.0"},
      {R"({"openapi":"2.0","swagger":"2.0"})", "DOCUMENT_IMPORT_OPENAPI_VERSION_UNSUPPORTED", "暂不支持 OpenAPI 2.0"},
      {R"({"openapi":3.0})", "DOCUMENT_IMPORT_VERSION_UNKNOWN", ""},
      {R"({"openapi":3,"swagger":"2.0"})", "<ok>", "2.0"},
      {R"({"swagger":"2.0"})", "<ok>", "2.0"},
      {R"({"swagger":2})", "DOCUMENT_IMPORT_VERSION_UNKNOWN", ""},
      {R"({"swagger":"2.0.0"})", "DOCUMENT_IMPORT_VERSION_UNKNOWN", ""},
      {R"({"openapi":"3.0.1","swagger":"2.0"})", "<ok>", "3.0.1"},
      {R"(["openapi"])", "DOCUMENT_IMPORT_VERSION_UNKNOWN", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto detected = detect_source_version(parse(c.root));
    EXPECT_EQ(code_of(detected), c.code);
    if (detected) {
      EXPECT_EQ(detected->version, c.detail);
    } else if (!c.detail.empty()) {
      EXPECT_EQ(message_of(detected), c.detail);
    }
  }
}

// Each document fails at one step of the pipeline, and some contain a second error that a later
// step would report. Such cases fix the order of the steps, so moving a check can change their
// codes.
TEST(ImportPipeline, ErrorsOfContentInOrder) {
  struct Case {
    std::string text;
    ImportFormat format;
    std::string code;
    std::string message;  // prefix
  };
  // References are checked over the whole document, including unknown members and example data,
  // and a bare "#" is refused where "#/..." is accepted as internal. A missing target matters only
  // when the importer follows it: with a usable 200 response, the broken reference under 500 is
  // not resolved and the import succeeds.
  const Case cases[] = {
      {"openapi: 3.0.0\npaths: {}\n", ImportFormat::json, "DOCUMENT_IMPORT_JSON_INVALID", "JSON 文档解析失败："},
      {R"({"openapi":"3.0.0","paths":{}} x)", ImportFormat::json, "DOCUMENT_IMPORT_JSON_INVALID", "JSON 文档解析失败："},
      {"a: [1, 2\n", ImportFormat::yaml, "DOCUMENT_IMPORT_YAML_INVALID", "YAML 文档解析失败："},
      {"a: 1\n---\nb: 2\n", ImportFormat::yaml, "DOCUMENT_IMPORT_YAML_INVALID", "YAML 文档解析失败："},
      {"? [a]\n: 1\n", ImportFormat::yaml, "DOCUMENT_IMPORT_YAML_INVALID", "YAML 文档解析失败："},
      // The external reference is reported before the unsupported version, the first in key order.
      {R"({"openapi":"9.9","paths":{"/b":{"$ref":"b.json"},"/a":{"$ref":"https://x/a.json"}}})", ImportFormat::json,
       "DOCUMENT_IMPORT_EXTERNAL_REFERENCE_REJECTED", "不支持外部或网络引用：https://x/a.json"},
      {R"({"openapi":"3.0.0","paths":{},"x":{"example":{"$ref":"#"}}})", ImportFormat::json,
       "DOCUMENT_IMPORT_EXTERNAL_REFERENCE_REJECTED", "不支持外部或网络引用：#"},
      {R"({"openapi":"3.0.0"})", ImportFormat::json, "DOCUMENT_IMPORT_PATHS_INVALID", "OpenAPI 文档缺少有效 paths"},
      {R"({"openapi":"3.0.0","paths":[]})", ImportFormat::json, "DOCUMENT_IMPORT_PATHS_INVALID", ""},
      {R"({"swagger":"2.0","paths":[]})", ImportFormat::json, "DOCUMENT_IMPORT_PATHS_INVALID", "Swagger 文档缺少有效 paths"},
      {R"({"openapi":"3.0.0","paths":{"/a":{"get":{"$ref":"#/nowhere"}}}})", ImportFormat::json,
       "DOCUMENT_IMPORT_REFERENCE_NOT_FOUND", "无法解析内部引用：#/nowhere"},
      {R"({"swagger":"2.0","paths":{"/a":{"get":{"responses":{"200":{"$ref":"#/responses/none"}, "500":{"$ref":"#/x"}}}}}})",
       ImportFormat::json, "DOCUMENT_IMPORT_REFERENCE_NOT_FOUND", "无法解析内部引用：#/responses/none"},
      {R"({"swagger":"2.0","paths":{"/a":{"get":{"responses":{"200":{},"500":{"$ref":"#/x"}}}}}})", ImportFormat::json,
       "<ok>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = import_document_bytes(kTestProject, c.text, c.format);
    EXPECT_EQ(code_of(result), c.code);
    // Only the start is compared, because the rest of a syntax error message comes from the
    // parser. An empty prefix matches each message, so those cases check the code alone.
    EXPECT_TRUE(message_of(result).starts_with(c.message)) << message_of(result);
  }
}

// Imports each fixture twice, with and without the three bytes EF BB BF in front, for both formats
// and three source versions.
TEST(ImportPipeline, ALeadingByteOrderMarkIsDropped) {
  for (const auto& [name, format] : {std::pair{"legacy_swagger20.json", ImportFormat::json},
                                     std::pair{"legacy_swagger20.yaml", ImportFormat::yaml},
                                     std::pair{"bookshop_openapi30.json", ImportFormat::json},
                                     std::pair{"metrics_openapi31.yaml", ImportFormat::yaml}}) {
    SCOPED_TRACE(name);
    std::ifstream in(fixture_path(name), std::ios::binary);
    // Stream buffer iterators copy the bytes unchanged, where formatted input would skip white
    // space. The binary mode also keeps line endings as they are in the file.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened gives an empty string, and this stops the test with a clear
    // cause before the import reports something else.
    ASSERT_FALSE(bytes.empty());
    auto plain = import_document_bytes(kTestProject, bytes, format);
    auto marked = import_document_bytes(kTestProject, "\xEF\xBB\xBF" + bytes, format);
    ASSERT_TRUE(plain) << message_of(plain);
    ASSERT_TRUE(marked) << message_of(marked);
    // The documents cannot be compared whole, since each import generates its own ids. The title,
    // the number of operations, the models without their ids and the warnings stand in for that.
    EXPECT_EQ(text_of(marked->document, "title"), text_of(plain->document, "title"));
    EXPECT_EQ(marked->document.at("operations").as_array().size(), plain->document.at("operations").as_array().size());
    EXPECT_EQ(schema_list(marked->document), schema_list(plain->document));
    EXPECT_EQ(marked->warnings, plain->warnings);
    // Exports write no mark.
    for (const auto export_format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml,
                                     DocumentExportFormat::markdown, DocumentExportFormat::normalized_json}) {
      auto rendered = render_export(marked->document, export_format);
      ASSERT_TRUE(rendered) << message_of(rendered);
      EXPECT_FALSE(rendered->starts_with("\xEF\xBB\xBF"));
    }
  }
  // Only one mark, and only in front, is dropped.
  EXPECT_EQ(code_of(import_document_bytes(kTestProject, "\xEF\xBB\xBF\xEF\xBB\xBF{\"swagger\":\"2.0\",\"paths\":{}}", ImportFormat::json)),
            "DOCUMENT_IMPORT_JSON_INVALID");
  // Here the mark follows a blank, so it is not at the start of the input. It stays in the text,
  // and the JSON parser refuses it as an unexpected character.
  EXPECT_EQ(code_of(import_document_bytes(kTestProject, " \xEF\xBB\xBF{\"swagger\":\"2.0\",\"paths\":{}}", ImportFormat::json)),
            "DOCUMENT_IMPORT_JSON_INVALID");
}

// Covers the checks made on the path and the file before any content is parsed, and then the
// limits on the size.
TEST(ImportPipeline, PathTypeAndSizeChecks) {
  testing::ScratchDir dir;
  const std::string good = R"({"openapi":"3.0.0","paths":{}})";
  testing::write_text(dir / "API.JSON", good);
  testing::write_text(dir / "api.YML", "openapi: 3.0.0\npaths: {}\n");
  testing::write_text(dir / "api.txt", good);
  testing::write_text(dir / ".json", good);
  testing::write_text(dir / "empty.json", "");
  std::filesystem::create_directory(dir / "folder.json");
  // The link with the wrong extension must be reported as a link, which shows that the symlink
  // check comes before the extension check. The other link has a good extension and a valid target
  // and is refused all the same.
  std::filesystem::create_symlink(dir / "API.JSON", dir / "link.txt");
  std::filesystem::create_symlink(dir / "API.JSON", dir / "link.json");
  struct Case {
    std::string path;
    std::string code;
  };
  // The path has to be absolute, and the extension is accepted in upper case too. A file called
  // just ".json" has no extension, in line with std::filesystem, where a leading dot belongs to
  // the stem. The directory passes the extension check and fails as not being a regular file. An
  // empty file gets the same code as one that is too large.
  const Case cases[] = {
      {"", "DOCUMENT_IMPORT_PATH_INVALID"},
      {"docs/api.json", "DOCUMENT_IMPORT_PATH_INVALID"},
      {(dir / "API.JSON").string(), "<ok>"},
      {(dir / "api.YML").string(), "<ok>"},
      {(dir / "link.txt").string(), "DOCUMENT_IMPORT_SYMLINK_REJECTED"},
      {(dir / "link.json").string(), "DOCUMENT_IMPORT_SYMLINK_REJECTED"},
      {(dir / "api.txt").string(), "DOCUMENT_IMPORT_EXTENSION_INVALID"},
      {(dir / ".json").string(), "DOCUMENT_IMPORT_EXTENSION_INVALID"},
      {(dir / "folder.json").string(), "DOCUMENT_IMPORT_FILE_INVALID"},
      {(dir / "missing.json").string(), "<io>"},
      {(dir / "empty.json").string(), "DOCUMENT_IMPORT_SIZE_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = load_import_document(kTestProject, c.path);
    EXPECT_EQ(code_of(result), c.code) << message_of(result);
  }
  auto yaml = load_import_document(kTestProject, (dir / "api.YML").string());
  ASSERT_TRUE(yaml);
  EXPECT_EQ(yaml->source_format, "yaml");
  // The size of the file in bytes: 15 for "openapi: 3.0.0" with its line feed and 10 for "paths:
  // {}" with its own.
  EXPECT_EQ(yaml->input_bytes, 25u);

  // 16 MiB pass, one byte more fails, by padding a valid document with blanks.
  for (std::uint64_t size : {kMaxImportBytes, kMaxImportBytes + 1}) {
    std::string padded = good;
    // JSON allows white space after the root value, so only the size changes between the two
    // rounds. The document itself has 30 bytes, so reaching 16777216 takes 16777186 blanks.
    padded.append(size - good.size(), ' ');
    testing::write_text(dir / "big.json", padded);
    auto result = load_import_document(kTestProject, (dir / "big.json").string());
    EXPECT_EQ(code_of(result), size == kMaxImportBytes ? "<ok>" : "DOCUMENT_IMPORT_SIZE_INVALID") << size;
    if (result) {
      EXPECT_EQ(result->input_bytes, kMaxImportBytes);
    }
  }
}

// Builds the smallest document with the given numbers of operations and models, each path having
// one empty GET. For 2 and 1 it gives
// {"openapi":"3.0.0","paths":{"/p0":{"get":{}},"/p1":{"get":{}}},"components":{"schemas":{"S0":{}}}}.
// Zero leaves an empty object, which is still valid.
std::string many_operations(std::size_t operations, std::size_t schemas) {
  std::string text = R"({"openapi":"3.0.0","paths":{)";
  for (std::size_t i = 0; i < operations; ++i) {
    if (i != 0) text += ",";
    text += "\"/p" + std::to_string(i) + "\":{\"get\":{}}";
  }
  text += R"(},"components":{"schemas":{)";
  for (std::size_t i = 0; i < schemas; ++i) {
    if (i != 0) text += ",";
    text += "\"S" + std::to_string(i) + "\":{}";
  }
  return text + "}}}";
}

TEST(ImportPipeline, CountLimits) {
  struct Case {
    std::size_t operations;
    std::size_t schemas;
    std::string code;
  };
  // The limits are inclusive: 5000 operations with 2000 models pass together, and one more of
  // either fails. With both limits exceeded, the operations are reported.
  const Case cases[] = {
      {5000, 2000, "<ok>"},
      {5001, 0, "DOCUMENT_IMPORT_TOO_MANY_OPERATIONS"},
      {5001, 3000, "DOCUMENT_IMPORT_TOO_MANY_OPERATIONS"},
      {0, 2001, "DOCUMENT_IMPORT_TOO_MANY_SCHEMAS"},
  };
  for (const auto& c : cases) {
    // Traces the counts and not the document, whose text would run to thousands of entries in a
    // failure message.
    SCOPED_TRACE(std::to_string(c.operations) + "/" + std::to_string(c.schemas));
    EXPECT_EQ(code_of(import_document_bytes(kTestProject, many_operations(c.operations, c.schemas), ImportFormat::json)),
              c.code);
  }
}

TEST(ImportPipeline, ValidationOfConvertedDocuments) {
  struct Case {
    std::string document;
    std::string code;
    std::string message;
  };
  // The version must be the integer 1: the parser reads 1.0 as a floating-point number, and that
  // is refused like the string "1" or a missing version. Each of the lists must be present and be
  // an array, and the message names the one that is not.
  const Case cases[] = {
      {R"({"schema_version":1,"groups":[],"operations":[],"schemas":[]})", "<ok>", ""},
      {R"([])", "DOCUMENT_WORKSPACE_INVALID", "规范化文档根节点必须是对象"},
      {R"({"schema_version":1.0,"groups":[],"operations":[],"schemas":[]})", "DOCUMENT_WORKSPACE_VERSION_INVALID", "规范化文档版本无效"},
      {R"({"schema_version":"1","groups":[],"operations":[],"schemas":[]})", "DOCUMENT_WORKSPACE_VERSION_INVALID", ""},
      {R"({"groups":[],"operations":[],"schemas":[]})", "DOCUMENT_WORKSPACE_VERSION_INVALID", ""},
      {R"({"schema_version":1,"operations":[],"schemas":[]})", "DOCUMENT_WORKSPACE_INVALID", "规范化文档字段 groups 无效"},
      {R"({"schema_version":1,"groups":[],"operations":[],"schemas":{}})", "DOCUMENT_WORKSPACE_INVALID", "规范化文档字段 schemas 无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto result = validate_normalized_document(parse(c.document));
    EXPECT_EQ(code_of(result), c.code);
    // Messages are compared in full here, not by prefix. Cases with an empty message check only
    // the code.
    if (!c.message.empty()) {
      EXPECT_EQ(message_of(result), c.message);
    }
  }
}

// Both importers write one operation shape, in key order; only OpenAPI 3.x records the request and
// response content types apart from content_type (a Swagger 2.0 operation has one, from consumes).
TEST(ImportedOperations, MembersOfEachImporter) {
  // The members that both importers write, in key order. It ends with a comma so that the members
  // of either importer can be appended directly.
  const std::string common = "body_fields,content_type,description,examples,group_id,header_fields,id,method,name,path,"
                             "path_fields,query_fields,";
  struct Case {
    std::string name;
    // Both importers have the same signature, so one table can call either of them. They are
    // called without the pipeline, which is why the roots for OpenAPI carry no version and why
    // schema_dialect is not among the members.
    CoreResult<ConvertedDocument> (*import)(const Uuid&, const boost::json::value&);
    std::string root;
    std::string members;
    std::string content_types;  // content_type, request_content_type, response_content_type
  };
  const Case cases[] = {
      {"openapi3", &import_openapi3,
       R"({"paths":{"/a":{"post":{"requestBody":{"content":{"text/plain":{}}},"responses":{"200":{"content":{"application/xml":{}}}}}}}})",
       common + "request_content_type,request_schema,response_content_type,response_fields,response_schema,"
                "response_status_code,status",
       R"("text/plain"|"text/plain"|"application/xml")"},
      {"openapi3 without bodies", &import_openapi3, R"({"paths":{"/a":{"get":{}}}})",
       common + "request_content_type,request_schema,response_content_type,response_fields,response_schema,"
                "response_status_code,status",
       "null|null|null"},
      {"swagger2", &import_swagger2, R"({"swagger":"2.0","consumes":["text/csv"],"paths":{"/a":{"post":{}}}})",
       common + "request_schema,response_fields,response_schema,response_status_code,status",
       R"("text/csv"|-|-)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.import(kTestProject, parse(c.root));
    ASSERT_TRUE(result) << message_of(result);
    const auto& op = result->document.at("operations").at(0).as_object();
    std::string members;
    // Follows the stored order of the object, so the comparison fails on a member out of place as
    // well as on a missing or additional one.
    for (const auto& member : op) members += std::string(member.key()) + ",";
    members.pop_back();
    EXPECT_EQ(members, c.members);
    std::string types;
    for (std::string_view key : {"content_type", "request_content_type", "response_content_type"}) {
      const auto* value = op.if_contains(key);
      // A missing member is written "-" and a JSON null as null, which is the difference between
      // the importers being tested. compact keeps the quotes, so a string "null" could not pass
      // for a null.
      types += (value == nullptr ? std::string("-") : compact(*value)) + "|";
    }
    types.pop_back();
    EXPECT_EQ(types, c.content_types);
  }
}

TEST(OpenApi3Import, LenientRulesOfTheImporter) {
  struct Case {
    std::string name;
    std::string root;
    std::string check;  // member of the first operation, or of the document with "doc."
    std::string expected;
  };
  // Values of the wrong type or form are ignored or replaced, and the import goes on. A title that
  // is a number gives way to the default, yet an empty one is kept. "/Users" precedes "/pets"
  // because "U" is the smaller byte. An explicit null example wins over the schema's 3 and reads
  // as empty text. The type behind a referenced parameter schema is not looked up, so it stays
  // string. Parameters of the path and the operation with the same name are both kept.
  const Case cases[] = {
      {"empty paths", R"({"paths":{}})", "doc.title", "导入的 API 文档"},
      {"number title", R"({"info":{"title":5},"paths":{}})", "doc.title", "导入的 API 文档"},
      {"empty title", R"({"info":{"title":""},"paths":{}})", "doc.title", ""},
      {"byte order of paths", R"({"paths":{"/pets":{"get":{}},"/Users":{"get":{}}}})", "path", "/Users"},
      {"blank operation id", R"({"paths":{"/a":{"get":{"operationId":"  "}}}})", "name", "GET /a"},
      {"text deprecated", R"({"paths":{"/a":{"get":{"deprecated":"true"}}}})", "status", "published"},
      {"range status key", R"({"paths":{"/a":{"get":{"responses":{"2XX":{}}}}}})", "response_status_code", "null"},
      {"plus status key", R"({"paths":{"/a":{"get":{"responses":{"+201":{}}}}}})", "response_status_code", "201"},
      {"big status key", R"({"paths":{"/a":{"get":{"responses":{"70000":{}}}}}})", "response_status_code", "null"},
      {"object first tag", R"({"paths":{"/a":{"get":{"tags":[{}]}}}})", "group_id", "default"},
      {"ref schema parameter", R"({"paths":{"/a":{"get":{"parameters":[{"in":"query","name":"q","schema":{"$ref":"#/c"}}]}}},"c":{"type":"integer"}})",
       "query_fields", R"(string)"},
      {"nameless parameter", R"({"paths":{"/a":{"get":{"parameters":[{"in":"query"}]}}}})", "query_fields", "field"},
      {"path parameter text required", R"({"paths":{"/a":{"get":{"parameters":[{"in":"path","name":"p","required":"no"}]}}}})",
       "path_fields", "true"},
      {"null parameter example", R"({"paths":{"/a":{"get":{"parameters":[{"in":"query","name":"q","example":null,"schema":{"example":3}}]}}}})",
       "query_fields", ""},
      {"schema example of parameter", R"({"paths":{"/a":{"get":{"parameters":[{"in":"query","name":"q","schema":{"example":{"a":1}}}]}}}})",
       "query_fields", R"({"a":1})"},
      {"two level parameters", R"({"paths":{"/a":{"parameters":[{"in":"query","name":"id"}],"get":{"parameters":[{"in":"query","name":"id"}]}}}})",
       "query_count", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = import_openapi3(kTestProject, parse(c.root));
    ASSERT_TRUE(result) << message_of(result);
    const auto& doc = result->document;
    if (c.check.starts_with("doc.")) {
      // Skips the four characters of "doc." to get the member's name.
      EXPECT_EQ(text_of(doc, c.check.substr(4)), c.expected);
      continue;
    }
    const auto& op = doc.at("operations").at(0);
    // A name made up for this table, not a member of the operation. It has to be tested before the
    // members are read, since text_of would only find it absent.
    if (c.check == "query_count") {
      EXPECT_EQ(std::to_string(op.at("query_fields").as_array().size()), c.expected);
    } else if (c.check.ends_with("_fields")) {
      const auto& field = op.at(c.check).at(0);
      // The wording of the case name selects which member of the first field is compared, and the
      // first match wins: "required", then "nameless", then "example", and the type otherwise.
      // "null parameter example" therefore checks the example, and "ref schema parameter" the
      // type. Renaming a case or adding one with these words changes what it tests.
      const std::string_view what = c.name.find("required") != std::string::npos ? "required"
                                    : c.name.find("nameless") != std::string::npos ? "name"
                                    : c.name.find("example") != std::string::npos  ? "example"
                                                                                   : "type";
      EXPECT_EQ(text_of(field, what), c.expected);
    } else {
      EXPECT_EQ(text_of(op, c.check), c.expected);
    }
  }
}

}  // namespace
}  // namespace vuru::core::document_exchange
