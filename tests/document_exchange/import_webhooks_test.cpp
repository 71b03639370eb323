// Webhooks of an OpenAPI 3.1 description are not imported (the document model holds `paths`
// only); the import's warnings name them.

#include "core/document_exchange/importers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document_exchange/import_pipeline.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::kTestProject;
using testing::message_of;
using testing::repeated;

// Builds the inside of a webhooks object without its braces, which the callers add. The zero
// padding makes key order match counting order for up to a hundred names: unpadded, hook10 would
// sort before hook2. A count of 0 gives an empty string.
std::string webhooks_of(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += (i == 0 ? "" : ",") + std::string("\"hook") + (i < 10 ? "0" : "") + std::to_string(i) +
           R"(":{"post":{"responses":{"200":{"description":"ok"}}}})";
  }
  return out;
}

TEST(ImportWebhooks, TheWarningNamesTheWebhooksLeftOut) {
  std::string twenty_names;
  // Must follow the same padding as webhooks_of, since the result is compared with the warning
  // character for character. It stops at hook19, so with 23 webhooks the expected text names
  // hook00 to hook19 and then "等", while the count still says 23.
  for (int i = 0; i < 20; ++i) twenty_names += (i == 0 ? "" : "、") + std::string("hook") + (i < 10 ? "0" : "") + std::to_string(i);
  struct Case {
    std::string name;
    std::string members;  // root members beside openapi, info and paths
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"two, in key order", R"("webhooks":{"b-paid":{"post":{}},"a-created":{"$ref":"#/components/pathItems/x"}})",
       {"未导入 2 个 webhooks：a-created、b-paid（本地文档模型只导入 paths 中的接口）。"}},
      {"at most twenty named", R"("webhooks":{)" + webhooks_of(23) + "}",
       {"未导入 23 个 webhooks：" + twenty_names + " 等（本地文档模型只导入 paths 中的接口）。"}},
      {"exactly twenty", R"("webhooks":{)" + webhooks_of(20) + "}",
       {"未导入 20 个 webhooks：" + twenty_names + "（本地文档模型只导入 paths 中的接口）。"}},
      {"none", R"("webhooks":{})", {}},
      {"not an object", R"("webhooks":["a"])", {}},
      {"beside a cut name", R"("webhooks":{"w":{}})",
       {"未导入 1 个 webhooks：w（本地文档模型只导入 paths 中的接口）。",
        "接口 GET /a 的名称超过 128 个字符，已截取前 128 个字符，完整名称已写入接口描述。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 129 characters is one more than the 128 the second expected warning speaks of, so this case
    // alone has its name cut.
    const std::string summary = c.name == "beside a cut name" ? repeated("s", 129) : "s";
    auto imported = import_document_bytes(kTestProject,
                                          R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{"/a":{"get":{"summary":")" +
                                              summary + R"("}}},)" + c.members + "}",
                                          ImportFormat::json);
    ASSERT_TRUE(imported) << message_of(imported);
    // Comparing the whole list also fixes the order, webhooks before the cut name, and proves that
    // an empty or non-object member adds no warning.
    EXPECT_EQ(imported->warnings, c.warnings);
    // The one operation is GET /a. A webhook's post taken in as an operation would raise the
    // count.
    EXPECT_EQ(imported->document.at("operations").as_array().size(), 1u);
  }
}

}  // namespace
}  // namespace vuru::core::document_exchange
