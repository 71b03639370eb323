// The texts of integers beyond the 64-bit ranges: which literals of an import's source are
// recorded on its examples, and when a snippet writes a recorded text.

#include "core/document_exchange/number_texts.hpp"

#include <gtest/gtest.h>

#include <string>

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
