// The texts of integers beyond the 64-bit ranges: which literals of an import's source are
// recorded on its examples, and when a snippet writes a recorded text.

#include "core/document_exchange/number_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/api_document/workspace_save.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/portal_page.hpp"
#include "core/document_exchange/snippets.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::compact_json;
using testing::parse;

// Every number of a text written with 16 characters or more or with an exponent, in order, that
// stands as a value (after white space, "[", "," or ":"), not inside a word or a quoted text.
std::vector<std::string> wide_numbers(std::string_view text) {
  const auto is_number_char = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool starts = is_number_char(text[i]) &&
                        (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '[' ||
                         text[i - 1] == ',' || text[i - 1] == ':');
    std::size_t end = i + 1;
    if (starts) {
      while (end < text.size() && is_number_char(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      if (token.size() >= 16 || token.find_first_of("eE") != std::string_view::npos) out.emplace_back(token);
    }
    i = end;
  }
  return out;
}

// The import of an OpenAPI export gives the same export again.
void expect_export_comes_back(const std::string& text, DocumentExportFormat format) {
  const bool is_json = format == DocumentExportFormat::open_api31_json;
  auto again = import_document_bytes(testing::kTestProject, text, is_json ? ImportFormat::json : ImportFormat::yaml);
  ASSERT_TRUE(again) << testing::message_of(again);
  auto second = render_export(again->document, format);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, text);
}

// An OpenAPI 3 document (`version`) whose operation's request and response schemas and example
// bodies and whose model hold integers beyond 64 bits: two that read as one double (1e20) beside
// fractions of that value, and a model's example, default, enum, minimum and maximum.
std::string openapi3_source(std::string_view version) {
  return R"({"openapi":")" + std::string(version) + R"(","info":{"title":"t","version":"1"},
    "paths":{"/n":{"post":{"operationId":"n","summary":"n",
      "requestBody":{"content":{"application/json":{
        "schema":{"type":"object","properties":{"a":{"type":"integer","maximum":99999999999999999999,
          "minimum":-99999999999999999999}}},
        "example":{"a":99999999999999999999,"b":100000000000000000001,"c":1e20,"d":100000000000000000000.0}}}},
      "responses":{"200":{"description":"ok","content":{"application/json":{
        "schema":{"type":"integer","default":123456789012345678901,"enum":[123456789012345678900,123456789012345678901]},
        "example":[-12345678901234567890,-12345678901234567891]}}}}}}},
    "components":{"schemas":{"大数":{"type":"integer","default":100000000000000000001,
      "enum":[99999999999999999999,100000000000000000001,1e20],"minimum":-123456789012345678901,
      "maximum":123456789012345678901,"multipleOf":1e20}}}})";
}

// The same schemas in a Swagger 2.0 document (which gives no example bodies).
std::string swagger2_source() {
  return R"({"swagger":"2.0","info":{"title":"t","version":"1"},
    "paths":{"/n":{"post":{"operationId":"n","summary":"n",
      "parameters":[{"in":"body","name":"body","schema":{"type":"object","properties":{"a":{"type":"integer",
        "maximum":99999999999999999999,"minimum":-99999999999999999999}}}}],
      "responses":{"200":{"description":"ok",
        "schema":{"type":"integer","default":123456789012345678901,"enum":[123456789012345678900,123456789012345678901]}}}}}},
    "definitions":{"大数":{"type":"integer","default":100000000000000000001,
      "enum":[99999999999999999999,100000000000000000001,1e20],"minimum":-123456789012345678901,
      "maximum":123456789012345678901,"multipleOf":1e20}}})";
}

// Each export writes every such integer with the source's digits, a fraction with its own text,
// and gives the same text again after its own import; the snippets and the portal page show the
// example bodies' digits.
TEST(NumberTexts, EveryExportWritesTheDigitsWhereTheSourceWroteThem) {
  // Components first (model: default, enum, maximum, minimum, multipleOf), then the request
  // schema (maximum, minimum) and the response schema (default, enum).
  const std::vector<std::string> openapi = {
      "100000000000000000001", "99999999999999999999", "100000000000000000001", "1e20", "123456789012345678901",
      "-123456789012345678901", "1e20", "99999999999999999999", "-99999999999999999999", "123456789012345678901",
      "123456789012345678900", "123456789012345678901"};
  // Request schema, response schema, then the model as stored.
  const std::vector<std::string> markdown = {
      "99999999999999999999", "-99999999999999999999", "123456789012345678901", "123456789012345678900",
      "123456789012345678901", "100000000000000000001", "99999999999999999999", "100000000000000000001", "1e20",
      "123456789012345678901", "-123456789012345678901", "1e20"};
  struct Case {
    std::string_view name;
    std::string source;
    ImportFormat format;
  };
  const Case cases[] = {
      {"3.0 JSON", openapi3_source("3.0.3"), ImportFormat::json}, {"3.0 YAML", openapi3_source("3.0.3"), ImportFormat::yaml},
      {"3.1 JSON", openapi3_source("3.1.0"), ImportFormat::json}, {"3.1 YAML", openapi3_source("3.1.0"), ImportFormat::yaml},
      {"2.0 JSON", swagger2_source(), ImportFormat::json},         {"2.0 YAML", swagger2_source(), ImportFormat::yaml},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto imported = import_document_bytes(testing::kTestProject, c.source, c.format);
    ASSERT_TRUE(imported) << testing::message_of(imported);
    for (const auto& warning : imported->warnings) EXPECT_EQ(warning.find("64 位"), std::string::npos) << warning;
    // The save keeps every record.
    auto stored = api_document::prepare_workspace_for_save(testing::kTestProject, imported->document);
    ASSERT_TRUE(stored) << testing::message_of(stored);
    const auto& workspace = stored->content;
    for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml}) {
      SCOPED_TRACE(static_cast<int>(format));
      auto text = render_export(workspace, format);
      ASSERT_TRUE(text) << testing::message_of(text);
      // YAML writes a double's exponent with its sign.
      auto expected = openapi;
      if (format == DocumentExportFormat::open_api31_yaml) std::ranges::replace(expected, std::string("1e20"), std::string("1.0e+20"));
      EXPECT_EQ(wide_numbers(*text), expected) << *text;
      expect_export_comes_back(*text, format);
    }
    auto portal = openapi_json_bytes(portal_visible_workspace(workspace));
    ASSERT_TRUE(portal) << testing::message_of(portal);
    EXPECT_EQ(wide_numbers(*portal), openapi) << *portal;
    auto markdown_text = render_export(workspace, DocumentExportFormat::markdown);
    ASSERT_TRUE(markdown_text);
    EXPECT_EQ(wide_numbers(*markdown_text), markdown) << *markdown_text;
    if (c.source.starts_with(R"({"swagger")")) continue;
    for (auto language : {DocumentSnippetLanguage::curl, DocumentSnippetLanguage::python_requests}) {
      auto snippet = generate_code_snippet(workspace, "n", "http://127.0.0.1:9/", language, std::nullopt, {});
      ASSERT_TRUE(snippet);
      EXPECT_EQ(wide_numbers(snippet->code),
                (std::vector<std::string>{"99999999999999999999", "100000000000000000001", "1e20", "1e20"}))
          << snippet->code;
    }
    auto page = build_portal_page(portal_visible_workspace(workspace), {"t", "v1", "", ""});
    ASSERT_TRUE(page);
    for (const auto digits : {"99999999999999999999", "100000000000000000001", "-12345678901234567890",
                              "-12345678901234567891"}) {
      EXPECT_NE(page->html.find(std::string(R"({"$vexlin.number":")") + digits + "\"}"), std::string::npos) << digits;
    }
    EXPECT_EQ(page->html.find(R"({"$vexlin.number":"1e20"})"), std::string::npos);
  }
}

// What an example records: every integer beyond 64 bits by its place, whatever other number
// reads as the same double, and nothing else.
TEST(NumberTexts, AnExampleRecordsEachWideIntegerAtItsPlace) {
  struct Case {
    std::string_view source;  // the example
    std::string_view record;  // "" for none
  };
  const Case json_cases[] = {
      {R"({"a":-12345678901234567890,"b":18446744073709551616})",
       R"({"/request/body/a":"-12345678901234567890","/request/body/b":"18446744073709551616"})"},
      // What 64 bits hold is exact already.
      {R"({"a":18446744073709551615,"b":-9223372036854775808})", ""},
      // Two integers that read as one double each keep their own digits.
      {R"({"a":-12345678901234567890,"b":-12345678901234567891})",
       R"({"/request/body/a":"-12345678901234567890","/request/body/b":"-12345678901234567891"})"},
      // A fraction or an exponent that reads as an integer's double keeps its own text.
      {R"({"a":99999999999999999999,"b":1e20,"c":100000000000000000000.0})", R"({"/request/body/a":"99999999999999999999"})"},
      {R"([1.23456789012345678901e20,123456789012345678901,"123456789012345678901"])",
       R"({"/request/body/1":"123456789012345678901"})"},
      // Of a repeated key the last value counts.
      {R"({"a":99999999999999999999,"a":1e20})", ""},
      {R"({"a":1e20,"a":99999999999999999999})", R"({"/request/body/a":"99999999999999999999"})"},
      {R"({"a":{"x":99999999999999999999},"a":{"x":1e20}})", ""},
      // A credential's value is redacted on save: its digits are not kept aside.
      {R"({"api_token":123456789012345678901,"n":-12345678901234567890})", R"({"/request/body/n":"-12345678901234567890"})"},
      // Pointer tokens escape "~" and "/".
      {R"({"a/b~":[99999999999999999999]})", R"({"/request/body/a~1b~0/0":"99999999999999999999"})"},
  };
  const auto record_of = [](std::string_view source, ImportFormat format) -> std::string {
    auto imported = import_document_bytes(testing::kTestProject, source, format);
    if (!imported) return testing::message_of(imported);
    const auto& example = imported->document.at("operations").at(0).at("examples").at(0).as_object();
    const auto* texts = example.if_contains(kNumberTextsMember);
    return texts == nullptr ? "" : compact_json(*texts);
  };
  for (const auto& c : json_cases) {
    SCOPED_TRACE(c.source);
    const std::string source = R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{"/n":{"post":{
      "requestBody":{"content":{"application/json":{"example":)" + std::string(c.source) + R"(}}},
      "responses":{"200":{"description":"ok"}}}}}})";
    EXPECT_EQ(record_of(source, ImportFormat::json), c.record);
  }
  // YAML: a "+" and leading zeros are no part of the digits, and an alias copies its anchor's.
  const std::string yaml = R"(openapi: 3.0.3
info: {title: t, version: "1"}
paths:
  /n:
    post:
      requestBody:
        content:
          application/json:
            example:
              a: &big 99999999999999999999
              b: *big
              c: +100000000000000000001
              d: 1.0e+20
              e: -000123456789012345678901
              f: "123456789012345678901"
      responses: {"200": {description: ok}}
)";
  EXPECT_EQ(record_of(yaml, ImportFormat::yaml),
            R"({"/request/body/a":"99999999999999999999","/request/body/b":"99999999999999999999",)"
            R"("/request/body/c":"100000000000000000001","/request/body/e":"-123456789012345678901"})");
}

// A model's data and bounds beyond 64 bits keep the source's digits in the OpenAPI exports and the
// Markdown export, and the OpenAPI exports come back to the same text.
TEST(NumberTexts, AModelsNumbersKeepTheirDigitsInTheExports) {
  auto imported = import_document_bytes(testing::kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/n":{"get":{"responses":{"200":{"description":"ok"}}}}},
    "components":{"schemas":{"大数":{"type":"integer","example":99999999999999999999,"default":-99999999999999999999,
      "enum":[99999999999999999999,-99999999999999999999,7],"minimum":-123456789012345678901,
      "maximum":123456789012345678901,"multipleOf":0.5}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << testing::message_of(imported);
  // The record is the model's, and the save keeps it.
  auto stored = api_document::prepare_workspace_for_save(testing::kTestProject, imported->document);
  ASSERT_TRUE(stored) << testing::message_of(stored);
  imported->document = std::move(stored->content);
  EXPECT_EQ(compact_json(imported->document.at("schemas").at(0).at(kNumberTextsMember)),
            R"({"/schema/default":"-99999999999999999999","/schema/enum/0":"99999999999999999999",)"
            R"("/schema/enum/1":"-99999999999999999999","/schema/example":"99999999999999999999",)"
            R"("/schema/maximum":"123456789012345678901","/schema/minimum":"-123456789012345678901"})");
  const std::string_view written[] = {"99999999999999999999", "-99999999999999999999", "-123456789012345678901",
                                      "123456789012345678901"};
  for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml, DocumentExportFormat::markdown}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto text = render_export(imported->document, format);
    ASSERT_TRUE(text) << testing::message_of(text);
    for (const auto digits : written) EXPECT_NE(text->find(digits), std::string::npos) << *text;
    EXPECT_EQ(text->find("e20"), std::string::npos) << *text;
    EXPECT_EQ(text->find("e+20"), std::string::npos) << *text;
    if (format != DocumentExportFormat::markdown) expect_export_comes_back(*text, format);
  }
  // A number of the source written otherwise that reads as the same double keeps its own text.
  auto mixed = import_document_bytes(testing::kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/n":{"get":{"responses":{"200":{"description":"ok"}}}}},
    "components":{"schemas":{"A":{"type":"integer","example":99999999999999999999,"maximum":1e20}}}})",
                                     ImportFormat::json);
  ASSERT_TRUE(mixed);
  auto text = render_export(mixed->document, DocumentExportFormat::open_api31_json);
  ASSERT_TRUE(text);
  EXPECT_EQ(wide_numbers(*text), (std::vector<std::string>{"99999999999999999999", "1e20"})) << *text;
}

// A parameter's bounds and example keep their digits too: the bounds as numbers of its schema,
// the example as the field's text.
TEST(NumberTexts, AParametersNumbersKeepTheirDigits) {
  for (std::string_view version : {"3.0.3", "2.0"}) {
    SCOPED_TRACE(version);
    const bool is_swagger = version == "2.0";
    const std::string facts = R"("type":"integer","maximum":100000000000000000001,"minimum":-99999999999999999999)";
    const std::string parameter = R"({"name":"n","in":"query","example":99999999999999999999,)" +
                                  (is_swagger ? facts : R"("schema":{)" + facts + "}") + "}";
    const std::string source = std::string(is_swagger ? R"({"swagger":"2.0")" : R"({"openapi":"3.0.3")") +
                               R"(,"info":{"title":"t","version":"1"},"paths":{"/n":{"get":{"parameters":[)" + parameter +
                               R"(],"responses":{"200":{"description":"ok"}}}}}})";
    auto imported = import_document_bytes(testing::kTestProject, source, ImportFormat::json);
    ASSERT_TRUE(imported) << testing::message_of(imported);
    EXPECT_EQ(imported->document.at("operations").at(0).at("query_fields").at(0).at("example"), "99999999999999999999");
    for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml}) {
      auto text = render_export(imported->document, format);
      ASSERT_TRUE(text);
      EXPECT_EQ(wide_numbers(*text), (std::vector<std::string>{"100000000000000000001", "-99999999999999999999"})) << *text;
      EXPECT_NE(text->find("99999999999999999999\""), std::string::npos) << *text;
      expect_export_comes_back(*text, format);
    }
  }
}

// A model recorded the older way, by the double's text, still has its digits written.
TEST(NumberTexts, ARecordByTheDoublesTextStillCounts) {
  const auto workspace = parse(R"({"schema_version":1,"groups":[],"operations":[],"schemas":[{"id":"m","name":"M",
    "description":"","number_texts":{"1e20":"99999999999999999999"},
    "schema":{"type":"integer","example":1e20,"enum":[1e20,7]}}]})");
  for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml, DocumentExportFormat::markdown}) {
    auto text = render_export(workspace, format);
    ASSERT_TRUE(text);
    EXPECT_EQ(wide_numbers(*text), (std::vector<std::string>{"99999999999999999999", "99999999999999999999"})) << *text;
  }
  auto portal = openapi_json_bytes(workspace);
  ASSERT_TRUE(portal);
  EXPECT_EQ(wide_numbers(*portal), (std::vector<std::string>{"99999999999999999999", "99999999999999999999"})) << *portal;
}

// The record is stored data that a snippet writes into code: a text that is no JSON integer of
// the same value is not written.
TEST(NumberTexts, ASnippetWritesOnlyATextOfTheSameInteger) {
  const std::string_view records[][2] = {
      {R"("-12345678901234567890")", "-12345678901234567890"},
      {R"x("-12345678901234567890) or __import__('os')")x", "-1.2345678901234567e19"},
      {R"("-99999999999999999999")", "-1.2345678901234567e19"},
      {R"("-012345678901234567890")", "-1.2345678901234567e19"},
      {"7", "-1.2345678901234567e19"},
  };
  for (const auto& [record, sent] : records) {
    SCOPED_TRACE(record);
    const auto document = parse(R"({"schema_version":1,"groups":[],"schemas":[],"operations":[{"id":"n","method":"POST",
      "path":"/n","examples":[{"number_texts":{"-1.2345678901234567e19":)" + std::string(record) + R"(},
      "request":{"body":{"low":-12345678901234567890}}}]}]})");
    for (auto language : {DocumentSnippetLanguage::curl, DocumentSnippetLanguage::python_requests}) {
      auto snippet = generate_code_snippet(document, "n", "http://127.0.0.1:9/", language, std::nullopt, {});
      ASSERT_TRUE(snippet);
      EXPECT_NE(snippet->code.find(std::string("\"low\": ") + std::string(sent) + "\n"), std::string::npos)
          << snippet->code;
    }
  }
}

}  // namespace
}  // namespace vuru::core::document_exchange
