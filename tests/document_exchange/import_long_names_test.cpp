// An operation name longer than the document model admits (128 characters) is cut on import, and
// a blank summary gives way to the operationId or the method and path, each with a warning,
// instead of refusing the whole document when the workspace is saved.

#include "core/document_exchange/import_operation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/api_document/model.hpp"
#include "core/common/text.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::kTestProject;
using testing::message_of;
using testing::repeated;

// A JSON string literal of `text` (which holds nothing that needs escaping).
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(ImportLongNames, ALongNameIsCutWithAWarningAndKeptInTheDescription) {
  const std::string long_summary = repeated("Sync the ledger and ", 10) + "report";  // 206 characters
  const std::string cjk = repeated("汉", 129);
  // "😀" is one character of four bytes; 127 "a" and two of them cut after the first.
  const std::string emoji = repeated("a", 127) + "😀😀";
  const std::string exactly = repeated("b", 128);
  struct Case {
    std::string name;
    bool is_swagger;
    std::string operation;  // members of the operation object
    std::string stored_name;
    std::string stored_description;
    std::string warning;  // "" for none
  };
  const std::string blank_warning = "1 个接口的摘要（summary）为空，已改用 operationId 作为接口名称，没有 operationId 的改用“方法 路径”。";
  const std::string cut_warning_get = "接口 GET /v1/ledger 的名称超过 128 个字符，已截取前 128 个字符，完整名称已写入接口描述。";
  const Case cases[] = {
      {"summary", false, R"("summary":)" + quoted(long_summary), long_summary.substr(0, 128), long_summary,
       cut_warning_get},
      {"summary beside a description", false, R"("summary":)" + quoted(long_summary) + R"(,"description":"Nightly.")",
       long_summary.substr(0, 128), long_summary + "\n\nNightly.", cut_warning_get},
      {"counted in characters, not bytes", false, R"("summary":)" + quoted(cjk), repeated("汉", 128), cjk,
       cut_warning_get},
      {"cut on a character boundary", false, R"("summary":)" + quoted(emoji), repeated("a", 127) + "😀", emoji,
       cut_warning_get},
      // The model counts the trimmed name; white space at the cut is dropped too.
      {"blanks around", false, R"("summary":)" + quoted("  " + exactly + "  "), "  " + exactly + "  ", "", ""},
      {"blank at the cut", false, R"("summary":)" + quoted(repeated("c", 127) + " " + repeated("d", 5)),
       repeated("c", 127), repeated("c", 127) + " " + repeated("d", 5), cut_warning_get},
      {"operationId", false, R"("operationId":)" + quoted(cjk), repeated("汉", 128), cjk, cut_warning_get},
      // A blank summary names no operation: its operationId does, else its method and path.
      {"blank summary", false, R"("summary":"","operationId":"listLedger")", "listLedger", "", blank_warning},
      {"blank summary and operationId", false, R"("summary":" ","operationId":"\t")", "GET /v1/ledger", "", blank_warning},
      {"blank operationId alone", false, R"("operationId":"")", "GET /v1/ledger", "", blank_warning},
      {"neither", false, R"("tags":[])", "/v1/ledger", "", ""},
      {"swagger blank summary", true, R"("summary":"","operationId":"listLedger")", "listLedger", "", blank_warning},
      {"swagger summary", true, R"("summary":)" + quoted(long_summary), long_summary.substr(0, 128), long_summary,
       "接口 GET /api/v1/ledger 的名称超过 128 个字符，已截取前 128 个字符，完整名称已写入接口描述。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source =
        c.is_swagger ? R"({"swagger":"2.0","basePath":"/api","info":{"title":"t","version":"1"},"paths":{"/v1/ledger":{"get":{)" +
                           c.operation + R"(,"responses":{"200":{"description":"ok"}}}}}})"
                     : R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{"/v1/ledger":{"get":{)" +
                           c.operation + R"(,"responses":{"200":{"description":"ok"}}}}}})";
    auto imported = import_document_bytes(kTestProject, source, ImportFormat::json);
    ASSERT_TRUE(imported) << message_of(imported);
    const auto& operation = imported->document.at("operations").at(0);
    EXPECT_EQ(operation.at("name").as_string(), c.stored_name);
    EXPECT_EQ(operation.at("description").as_string(), c.stored_description);
    std::vector<std::string> expected;
    if (c.is_swagger) expected.emplace_back("Swagger 2.0 已转换为 OpenAPI 3.1 兼容的本地文档模型。");
    if (!c.warning.empty()) expected.push_back(c.warning);
    EXPECT_EQ(imported->warnings, expected);
    // The document model saves what the import made.
    auto valid = api_document::validate_workspace(kTestProject, imported->document);
    EXPECT_TRUE(valid) << message_of(valid);
  }
}

// A description whose operations all have an empty summary imports whole, with one warning that
// counts them, beside the warnings of cut names.
TEST(ImportLongNames, BlankSummariesAreCountedInOneWarning) {
  auto imported = import_document_bytes(kTestProject, R"({"openapi":"3.0.1","info":{"title":"t","version":"1"},"paths":{
    "/a":{"get":{"summary":"","operationId":"getA","responses":{"200":{"description":"ok"}}},
          "post":{"summary":"","operationId":"postA","responses":{"200":{"description":"ok"}}}},
    "/b/{id}":{"delete":{"summary":"","responses":{"200":{"description":"ok"}}},
               "put":{"summary":")" + repeated("y", 130) + R"(","responses":{"200":{"description":"ok"}}}},
    "/c":{"get":{"summary":"Named","operationId":"getC","responses":{"200":{"description":"ok"}}}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  std::vector<std::string> names;
  for (const auto& operation : imported->document.at("operations").as_array()) names.emplace_back(operation.at("name").as_string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DELETE /b/{id}", "Named", "getA", "postA", repeated("y", 128)}));
  EXPECT_EQ(imported->warnings,
            (std::vector<std::string>{
                "3 个接口的摘要（summary）为空，已改用 operationId 作为接口名称，没有 operationId 的改用“方法 路径”。",
                "接口 PUT /b/{id} 的名称超过 128 个字符，已截取前 128 个字符，完整名称已写入接口描述。"}));
  auto valid = api_document::validate_workspace(kTestProject, imported->document);
  EXPECT_TRUE(valid) << message_of(valid);
}

TEST(ImportLongNames, ManyCutNamesGiveTwentyWarningsAndACount) {
  std::string paths;
  for (int i = 0; i < 23; ++i) {
    paths += (i == 0 ? "" : ",") + std::string("\"/p") + std::to_string(i) + "\":{\"get\":{\"summary\":\"" +
             repeated("x", 129) + "\"}}";
  }
  auto imported = import_document_bytes(
      kTestProject, R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{)" + paths + "}}", ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  ASSERT_EQ(imported->warnings.size(), 21u);
  // Paths are read in byte order: /p0, /p1, /p10...
  EXPECT_EQ(imported->warnings.front(), "接口 GET /p0 的名称超过 128 个字符，已截取前 128 个字符，完整名称已写入接口描述。");
  EXPECT_EQ(imported->warnings.back(), "另有 3 个接口的名称超过 128 个字符，已同样截取。");
}

}  // namespace
}  // namespace vuru::core::document_exchange
