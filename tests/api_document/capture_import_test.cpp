// Capture import: the operation and example derived from a captured exchange, and the import
// through the normal save path.

#include "core/api_document/capture_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/api_document/model.hpp"
#include "core/api_document/service.hpp"
#include "core/document_keyring/envelope.hpp"
#include "core/json/json.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace vuru::core::api_document {
namespace {

namespace fs = std::filesystem;

const Uuid kImpUser = Uuid::parse("0190a1b2-0000-7000-8000-0000000001a1").value();
const Uuid kImpProject = Uuid::parse("0190a1b2-0000-7000-8000-0000000001b2").value();
const Uuid kImpCapture = Uuid::parse("0190a1b2-0000-7000-8000-0000000001d4").value();
constexpr std::string_view kImpOrigin = "https://api.example.test";

// The content is not checked against the declared kind, so a test can pass broken text labelled as
// JSON.
capture::CaptureBodyView json_body(std::string content) {
  capture::CaptureBodyView body;
  body.kind = capture::CaptureBodyKind::json;
  body.content_type = "application/json";
  body.content = std::move(content);
  return body;
}

// An exchange that mixes what an import keeps with what it must drop or mask: secrets in the
// query, headers and request body next to harmless values. Callers get their own copy and may
// alter it freely.
capture::CaptureDetailView sample_capture() {
  capture::CaptureDetailView detail;
  detail.record.project_id = kImpProject;
  detail.record.capture_id = kImpCapture;
  detail.record.method = "POST";
  // The query stands both here in raw form and in query_parameters, so a change to one needs the
  // same change in the other.
  detail.record.public_path_and_query = "/orders?id=7&access_token=s3cret";
  detail.record.status_code = 201;
  detail.query_parameters = {{"id", "7"}, {"access_token", "s3cret"}};
  // Of these eight only Content-Type and X-Tenant are expected to survive; the rest are
  // credentials or headers set by the client or the transport.
  for (auto name : {"Authorization", "Cookie", "User-Agent", "Accept-Encoding", "Content-Length", "Sec-Fetch-Site",
                    "Content-Type", "X-Tenant"}) {
    detail.request_headers.push_back({name, "v", false});
  }
  for (auto name : {"Set-Cookie", "X-Api-Key", "Content-Length"}) detail.response_headers.push_back({name, "v", false});
  detail.request_body = json_body(R"({"password":"p","n":1})");
  detail.response_body = json_body(R"([1,"a"])");
  return detail;
}

std::vector<std::string> names_of(const boost::json::array& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.emplace_back(entry.at("name").as_string());
  return out;
}

TEST(CaptureImport, TextTypes) {
  // Looser than JSON numbers: a plus sign, leading zeros, NaN and infinity all count, and booleans
  // ignore case. 9223372036854775808 is one more than a signed 64-bit integer can hold, so it
  // becomes a number. The whole text must match without trimming, so " 1" and "1e" stay strings.
  const std::pair<const char*, const char*> cases[] = {
      {"true", "boolean"},   {"FALSE", "boolean"}, {"-12", "integer"},         {"+3", "integer"},
      {"007", "integer"},    {"1.5", "number"},    {"1e3", "number"},          {"NaN", "number"},
      {"-inf", "number"},    {".5", "number"},     {"9223372036854775808", "number"},
      {"12a", "string"},     {"", "string"},       {"1e", "string"},           {" 1", "string"},
      {".", "string"},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(infer_text_type(text), type) << text;
}

TEST(CaptureImport, OperationFieldsExampleAndRedaction) {
  const auto op = captured_operation(sample_capture(), "default", "Create order", true).value();
  EXPECT_EQ(op.at("path"), "/orders");
  EXPECT_EQ(op.at("method"), "POST");
  EXPECT_EQ(op.at("source"), "captured");
  EXPECT_EQ(op.at("origin_capture_id"), kImpCapture.to_string().c_str());
  EXPECT_EQ(op.at("response_status_code"), 201);
  const auto& query = op.at("query_fields").as_array();
  ASSERT_EQ(query.size(), 2u);
  EXPECT_EQ(query[0].at("type"), "integer");
  // The type is inferred as integer, but the example remains the text from the query.
  EXPECT_EQ(query[0].at("example"), "7");
  EXPECT_EQ(std::string_view(query[1].at("example").as_string()), kRedacted) << "a secret query value is never stored";
  EXPECT_EQ(names_of(op.at("header_fields").as_array()), (std::vector<std::string>{"Content-Type", "X-Tenant"}));
  // Properties keep the order of the body, password then n, while `required` is sorted, n then
  // password. The schema holds names and types only, so the secret field may appear by name.
  EXPECT_EQ(json::to_text(op.at("request_schema")).value(),
            R"({"type":"object","properties":{"password":{"type":"string"},"n":{"type":"integer"}},)"
            R"("required":["n","password"],"additionalProperties":true})");
  // For the mixed array [1,"a"] the item type is that of the first element; the string does not
  // widen it.
  EXPECT_EQ(json::to_text(op.at("response_schema")).value(), R"({"type":"array","items":{"type":"integer"}})");

  const auto& example = op.at("examples").as_array().at(0);
  EXPECT_EQ(example.at("name"), "真实请求示例 · HTTP 201");
  EXPECT_EQ(std::string_view(example.at("request").at("body").at("password").as_string()), kRedacted);
  EXPECT_EQ(std::string_view(example.at("request").at("query").as_array()[1].at("value").as_string()), kRedacted);
  EXPECT_EQ(names_of(example.at("request").at("headers").as_array()),
            (std::vector<std::string>{"Content-Type", "X-Tenant"}));
  // Content-Length is dropped from request headers but kept for the response, where only
  // Set-Cookie and X-Api-Key are removed.
  EXPECT_EQ(names_of(example.at("response").at("headers").as_array()), (std::vector<std::string>{"Content-Length"}));

  // Bodies that give no example or schema, and a capture of the query alone.
  auto detail = sample_capture();
  // With nothing before the question mark the path is empty, and the operation gets "/" instead.
  detail.record.public_path_and_query = "?a=1";
  detail.record.status_code.reset();
  // A truncated body gives neither schema nor example, even though the text held here still
  // parses.
  detail.request_body.truncated = true;
  // The kind decides, not the content: this text is still JSON, yet as a form it gets no schema
  // and a fixed placeholder as its example.
  detail.response_body.kind = capture::CaptureBodyKind::form;
  const auto bare = captured_operation(detail, "g", "n", true).value();
  EXPECT_EQ(bare.at("path"), "/");
  EXPECT_TRUE(bare.at("request_schema").is_null());
  EXPECT_TRUE(bare.at("response_schema").is_null());
  const auto& bare_example = bare.at("examples").as_array().at(0);
  // Without a status code the example name loses its "HTTP 201" ending, and the code is stored as
  // null.
  EXPECT_EQ(bare_example.at("name"), "真实请求示例");
  EXPECT_TRUE(bare_example.at("status_code").is_null());
  EXPECT_TRUE(bare_example.at("request").at("body").is_null());
  EXPECT_EQ(std::string_view(bare_example.at("response").at("body").as_string()), kNonJsonExample);
  // The last argument asks for the example. When it is false the list is still present, but empty.
  EXPECT_TRUE(captured_operation(detail, "g", "n", false).value().at("examples").as_array().empty());
  EXPECT_TRUE(captured_body_example(json_body("{oops")).is_null());
  }

class CaptureImportService : public ::testing::Test {
 protected:
  // Builds a real service over a temporary workspace and an in-memory credential store, so the
  // test covers saving and loading as well as conversion.
  void SetUp() override {
    app_ = fs::temp_directory_path() / ("vuru-docimp-" + Uuid::v4().value().to_string());
    auto workspace = content_workspace::ContentWorkspace::open_for_environment(app_, "production").value();
    workspace->ensure_project_directory(kImpUser, kImpProject, "orders").value();
    auto store = std::make_shared<platform::InMemoryCredentialStore>();
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(5);
    // The key is stored under the same store, origin and user that the service and the tests use,
    // so these must stay in step. If this assertion fails, the test body is not run and the unset
    // service_ is not touched.
    ASSERT_TRUE(document_keyring::save_master_key({*store, kImpOrigin}, kImpUser,
                                                  Uuid::parse("0190a1b2-0000-7000-8000-0000000001c3").value(), 1,
                                                  document_keyring::Secret32{std::span<const std::uint8_t, 32>(bytes)}));
    service_ = std::make_unique<ApiDocumentService>(workspace, store, std::string(kImpOrigin));
  }
  void TearDown() override { fs::remove_all(app_); }
  // Errors of another kind fall back to their display text, so an unexpected failure still prints
  // something readable in the comparison.
  static std::string message_of(const CoreError& e) {
    if (const auto* d = e.get_if<errors::ApiDocument>()) return d->message;
    return e.display();
  }
  fs::path app_;
  std::unique_ptr<ApiDocumentService> service_;
};

TEST_F(CaptureImportService, ImportsIntoANewGroupAndRefusesBadInput) {
  // The name has blanks around it and the group does not exist yet. The checks below expect
  // "Create" without blanks and a new last group whose id also serves as its name.
  auto imported = service_->import_capture_operation(kImpUser, kImpProject, sample_capture(), {" Create ", "release", true});
  ASSERT_TRUE(imported) << imported.error().display();
  const auto loaded = service_->load_workspace(kImpUser, kImpProject).value();
  const auto& groups = loaded.content.at("groups").as_array();
  EXPECT_EQ(groups.back().at("id"), "release");
  EXPECT_EQ(groups.back().at("name"), "release");
  // Sort order counts from zero, so the newest of n groups gets n - 1.
  EXPECT_EQ(groups.back().at("sort_order"), groups.size() - 1);
  const auto& op = loaded.content.at("operations").as_array().back();
  EXPECT_EQ(op.at("id"), imported->operation_id.c_str());
  EXPECT_EQ(op.at("name"), "Create");

  auto other = sample_capture();
  // The user id serves here merely as some id that differs from the project.
  other.record.project_id = kImpUser;
  auto trace = sample_capture();
  trace.record.method = "TRACE";
  struct Case {
    capture::CaptureDetailView detail;
    CaptureImportRequest request;
    std::string message;
  };
  // Names are measured after trimming, so two blanks count as empty; 129 characters is one more
  // than allowed. TRACE is a real HTTP method but not one that an operation may have.
  const Case cases[] = {
      {other, {"x", "default", false}, "Capture 不属于当前项目"},
      {sample_capture(), {"  ", "default", false}, "接口名称长度必须在 1 到 128 个字符之间"},
      {sample_capture(), {std::string(129, 'a'), "default", false}, "接口名称长度必须在 1 到 128 个字符之间"},
      {sample_capture(), {"x", "", false}, "接口分组标识无效"},
      {trace, {"x", "default", false}, "接口 Method 不受支持"},
  };
  // Taken after the successful import and compared after all refusals: an equal hash shows that no
  // refused call changed the saved workspace.
  const auto before = service_->load_workspace(kImpUser, kImpProject).value().workspace_plaintext_hash;
  for (const auto& c : cases) {
    auto refused = service_->import_capture_operation(kImpUser, kImpProject, c.detail, c.request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message_of(refused.error()), c.message);
  }
  EXPECT_EQ(service_->load_workspace(kImpUser, kImpProject).value().workspace_plaintext_hash, before);
}

}  // namespace
}  // namespace vuru::core::api_document
