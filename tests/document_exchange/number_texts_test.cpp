// The texts of integers beyond the 64-bit ranges: which literals of an import's source are
// recorded on its examples, and when a snippet writes a recorded text.

#include "core/document_exchange/number_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_document/workspace_save.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/snippets.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::compact_json;
using testing::parse;

// A workspace of one operation whose first example's request body is `body`.
boost::json::value with_body(std::string_view body) {
  return parse(R"({"operations":[{"examples":[{"request":{"body":)" + std::string(body) + "}}]}]}");
}

TEST(NumberTexts, OnlyALiteralOfItsOwnIsRecorded) {
  struct Case {
    std::string_view source;
    std::string_view body;  // as the reader holds it
    std::string_view texts;  // the record, "" for none
  };
  const Case cases[] = {
      {R"({"a":-12345678901234567890,"b":18446744073709551616})", R"({"a":-12345678901234567890,"b":18446744073709551616})",
       R"({"-1.2345678901234567e19":"-12345678901234567890","1.8446744073709552e19":"18446744073709551616"})"},
      // What 64 bits hold is exact already.
      {R"({"a":18446744073709551615,"b":-9223372036854775808})", R"({"a":18446744073709551615,"b":-9223372036854775808})",
       ""},
      // Two literals that read as one double: neither is the text of it.
      {R"({"a":-12345678901234567890,"b":-12345678901234567891})", R"({"a":-12345678901234567890})", ""},
      // A double the source writes with a fraction or an exponent may be the one the reader
      // holds, before or after the integer: neither gets the integer's digits.
      {R"({"a":99999999999999999999,"b":1e20})", R"({"a":1e20,"b":1e20})", ""},
      {R"({"b":100000000000000000000.0,"a":99999999999999999999})", R"({"a":1e20})", ""},
      {R"({"a":99999999999999999999,"b":1.5e20})", R"({"a":1e20,"b":1.5e20})", R"({"1e20":"99999999999999999999"})"},
      // A fraction or an exponent is no integer literal; nor is a run of digits inside a word.
      {R"({"a":123456789012345678901.0,"b":1.23456789012345678901e20,"c":"x123456789012345678901"})",
       R"({"a":123456789012345678901})", ""},
      // A credential's value is redacted on save: its digits are not kept aside.
      {R"({"api_token":123456789012345678901,"n":-12345678901234567890})",
       R"({"api_token":123456789012345678901,"n":-12345678901234567890})",
       R"({"-1.2345678901234567e19":"-12345678901234567890"})"},
      // YAML's plain scalars and a leading "+".
      {"a: +123456789012345678901\n", R"({"a":123456789012345678901})",
       R"({"1.2345678901234568e20":"123456789012345678901"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto document = with_body(c.body);
    record_number_texts(document, c.source);
    const auto* texts = document.at("operations").at(0).at("examples").at(0).as_object().if_contains(kNumberTextsMember);
    EXPECT_EQ(texts == nullptr ? "" : compact_json(*texts), c.texts);
  }
}

// An example whose integer's digits cannot be told from another number's is imported with a
// warning that counts them.
TEST(NumberTexts, DigitsThatCannotBeToldApartAreCountedInAWarning) {
  const std::string_view bodies[][2] = {
      {R"({"a":99999999999999999999,"b":1e20})", "1"},
      {R"({"a":-12345678901234567890,"b":-12345678901234567891,"c":99999999999999999999})", "1"},
      {R"({"a":99999999999999999999})", ""},
  };
  for (const auto& [body, count] : bodies) {
    SCOPED_TRACE(body);
    auto imported = import_document_bytes(testing::kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
      "paths":{"/n":{"post":{"requestBody":{"content":{"application/json":{"example":)" + std::string(body) + R"(}}},
      "responses":{"200":{"description":"ok"}}}}}})",
                                          ImportFormat::json);
    ASSERT_TRUE(imported) << testing::message_of(imported);
    std::vector<std::string> expected;
    if (!count.empty()) {
      expected.push_back(std::string(count) +
                         " 个示例数值超出 64 位整数范围，且文档中另有数字读作同一个浮点数，无法确定原文数字，已按浮点数文本保存。");
    }
    EXPECT_EQ(imported->warnings, expected);
  }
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
            R"({"-1.2345678901234568e20":"-123456789012345678901","-1e20":"-99999999999999999999",)"
            R"("1.2345678901234568e20":"123456789012345678901","1e20":"99999999999999999999"})");
  const std::string_view written[] = {"99999999999999999999", "-99999999999999999999", "-123456789012345678901",
                                      "123456789012345678901"};
  for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml, DocumentExportFormat::markdown}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto text = render_export(imported->document, format);
    ASSERT_TRUE(text) << testing::message_of(text);
    for (const auto digits : written) EXPECT_NE(text->find(digits), std::string::npos) << *text;
    EXPECT_EQ(text->find("e20"), std::string::npos) << *text;
    EXPECT_EQ(text->find("e+20"), std::string::npos) << *text;
    if (format == DocumentExportFormat::markdown) continue;
    const bool is_json = format == DocumentExportFormat::open_api31_json;
    auto again = import_document_bytes(testing::kTestProject, *text, is_json ? ImportFormat::json : ImportFormat::yaml);
    ASSERT_TRUE(again) << testing::message_of(again);
    auto second = render_export(again->document, format);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *text);
  }
  // Where a number of the source written otherwise reads as the same double, the double's text stays.
  auto mixed = import_document_bytes(testing::kTestProject, R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},
    "paths":{"/n":{"get":{"responses":{"200":{"description":"ok"}}}}},
    "components":{"schemas":{"A":{"type":"integer","example":99999999999999999999,"maximum":1e20}}}})",
                                     ImportFormat::json);
  ASSERT_TRUE(mixed);
  auto text = render_export(mixed->document, DocumentExportFormat::open_api31_json);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("99999999999999999999"), std::string::npos) << *text;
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
