// A random source that fails fails the operation that asked, with that operation's own error, and
// the process goes on: no name, key or nonce is made of weaker bits and nothing ends the program.

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api_document/service.hpp"
#include "core/capture/request_debugger.hpp"
#include "core/common/atomic_file.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/document_exchange/importers.hpp"
#include "core/document_keyring/envelope.hpp"
#include "core/toolbox/tools.hpp"
#include "core/webhook_inbox/replay.hpp"
#include "desktop/assets/security_policy.hpp"
#include "desktop/shell/ipc_bridge_script.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "platform/secure_random.hpp"

namespace vuru {
namespace {

namespace fs = std::filesystem;

// While alive, every draw from the kernel's random source fails in this process.
class FailingRandomSource {
 public:
  FailingRandomSource() { platform::fail_random_source_for_test(true); }
  // Sets the switch to false without regard to its earlier state, so do not nest two of these.
  ~FailingRandomSource() { platform::fail_random_source_for_test(false); }
  // A copy's destructor would switch the source back on while the original is still alive.
  FailingRandomSource(const FailingRandomSource&) = delete;
  FailingRandomSource& operator=(const FailingRandomSource&) = delete;
};

// Parsed from fixed text rather than drawn, so the cases can use these ids while the source is
// failing.
const core::Uuid kUser = core::Uuid::parse("0190a1b2-0000-7000-8000-0000000002a1").value();
const core::Uuid kProject = core::Uuid::parse("0190a1b2-0000-7000-8000-0000000002b2").value();
constexpr std::string_view kOrigin = "https://api.example.test";

class RandomSourceFailure : public ::testing::Test {
 protected:
  // Runs with the source working, since the folder name itself takes a draw. Whatever the cases
  // need beforehand is made here, so that under failure the operation itself is what fails.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vuru-random-" + core::Uuid::v4().value().to_string());
    auto workspace = core::content_workspace::ContentWorkspace::open_for_environment(folder_ / "app", "production").value();
    workspace->ensure_project_directory(kUser, kProject, "orders").value();
    auto store = std::make_shared<platform::InMemoryCredentialStore>();
    std::array<std::uint8_t, 32> bytes{};
    // A constant key needs no draw; its value does not matter to the cases.
    bytes.fill(7);
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the test never runs with
    // `documents_` unset. The key is saved under the same store and origin that the service gets
    // below.
    ASSERT_TRUE(core::document_keyring::save_master_key(
        {*store, kOrigin}, kUser, core::Uuid::parse("0190a1b2-0000-7000-8000-0000000002c3").value(), 1,
        core::document_keyring::Secret32{std::span<const std::uint8_t, 32>(bytes)}));
    documents_ = std::make_unique<core::api_document::ApiDocumentService>(workspace, store, std::string(kOrigin));
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::unique_ptr<core::api_document::ApiDocumentService> documents_;
};

core::capture::CaptureDetailView captured_get() {
  core::capture::CaptureDetailView detail;
  detail.record.project_id = kProject;
  detail.record.capture_id = core::Uuid::parse("0190a1b2-0000-7000-8000-0000000002d4").value();
  detail.record.method = "GET";
  // The query appears here and again, split up, in `query_parameters`; change both together.
  detail.record.public_path_and_query = "/orders?id=7";
  detail.query_parameters = {{"id", "7"}};
  return detail;
}

// Each case runs twice: first with the source failing, where the error text must match and the
// state must be untouched, then with it working, where the same closure must succeed. The closures
// capture the locals by reference and share one debugger, one document service and one file.
TEST_F(RandomSourceFailure, EachOperationFailsWithItsOwnErrorAndTheProcessGoesOn) {
  // The file has a folder to itself, so that counting the folder's entries later shows whether a
  // temporary file was left behind.
  const fs::path written = folder_ / "notes" / "settings.json";
  ASSERT_TRUE(core::replace_file_durably(written, "old"));
  const auto documents_hash = [&] { return documents_->load_workspace(kUser, kProject).value().workspace_plaintext_hash; };
  // Taken once, before any case runs. It holds for the capture import because that case's check
  // comes before its own successful run.
  const auto hash_before = documents_hash();
  const auto debugger = core::capture::RequestDebugger::new_default();
  const auto recorded = [&] { return debugger->stats().value().record_count; };
  const auto capture_start = [] {
    core::capture::CaptureRecordStart start;
    start.project_id = kProject;
    start.method = "GET";
    return start;
  };
  // Runs a tool and returns its error message, or none on success. It also checks that the error
  // is of the Toolbox kind, so a tool case covers both kind and text.
  const auto toolbox_failure = [](auto run, std::string_view tool, std::string input,
                                  std::string_view options) -> std::optional<std::string> {
    core::toolbox::ToolboxExecuteRequest request;
    request.tool_id = tool;
    request.input = std::move(input);
    request.options = boost::json::parse(options);
    auto r = run(request);
    if (r) return std::nullopt;
    EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Toolbox);
    // `template` is required because the type of `r` depends on the `auto` parameter.
    return r.error().template get_if<core::errors::Toolbox>()->message;
  };
  core::MonotonicUuidV7 v7_ids;

  struct Case {
    const char* name;
    // The operation's error text; none when it succeeded.
    std::function<std::optional<std::string>()> run;
    // Written out as a literal, so a change to an operation's message has to be repeated here.
    // Where the closure makes up the text itself, as with "no UUID", the match only shows that the
    // operation failed.
    std::string expected;
    // What the failed operation must have left as it was.
    std::function<void()> check_unchanged;
  };
  const Case cases[] = {
      {"a version-7 draw",
       [] { return core::new_uuid_v7() ? std::nullopt : std::optional<std::string>("no UUID"); }, "no UUID", {}},
      {"a version-4 draw",
       [] { return core::Uuid::v4() ? std::nullopt : std::optional<std::string>("no UUID"); }, "no UUID", {}},
      {"a capture record",
       [&]() -> std::optional<std::string> {
         if (const auto id = debugger->begin_record(capture_start())) {
           // Removed again so that the successful run leaves no record behind.
           EXPECT_TRUE(debugger->remove(*id).value());
           return std::nullopt;
         }
         return "not recorded";
       },
       "not recorded", [&] { EXPECT_EQ(recorded(), 0u); }},
      {"a version-4 UUID tool call",
       [&] {
         // The wrapper supplies the second argument, which `toolbox_failure` does not pass to a
         // tool.
         return toolbox_failure([&](const auto& request) { return core::toolbox::generate_uuids(request, v7_ids); },
                                "uuid", "", R"({"variant":"v4","count":2})");
       },
       "系统随机源不可用，无法生成 UUID", {}},
      {"a mock record with a UUID",
       [&] { return toolbox_failure(core::toolbox::mock_data, "mock_data", R"({"id":"$uuid"})", "null"); },
       "系统随机源不可用，无法生成 UUID", {}},
      {"an atomic write",
       [&]() -> std::optional<std::string> {
         auto r = core::replace_file_durably(written, "new");
         if (r) return std::nullopt;
         // The step shows that the failure came at the temporary file, before `written` was
         // replaced.
         EXPECT_EQ(r.error().step, core::ReplaceStep::create);
         return r.error().text();
       },
       "无法创建临时文件 " + written.string() + "：系统随机源不可用",
       [&] {
         EXPECT_EQ(core::read_whole_file(written).value(), "old");
         // The one entry is settings.json itself; a leftover temporary file would make it 2.
         EXPECT_EQ(std::distance(fs::directory_iterator(written.parent_path()), fs::directory_iterator()), 1);
       }},
      {"a capture import",
       [&]() -> std::optional<std::string> {
         auto r = documents_->import_capture_operation(kUser, kProject, captured_get(), {"List", "default", true});
         if (r) return std::nullopt;
         EXPECT_EQ(r.error().code(), "API_DOCUMENT_CLIENT_ERROR");
         return r.error().get_if<core::errors::ApiDocument>()->message;
       },
       "系统随机源不可用，无法生成接口标识", [&] { EXPECT_EQ(documents_hash(), hash_before); }},
      {"an OpenAPI import",
       [&]() -> std::optional<std::string> {
         // A single empty GET operation is enough to make the import ask for an identifier.
         const auto root = boost::json::parse(R"({"openapi":"3.0.3","paths":{"/a":{"get":{}}}})");
         auto r = core::document_exchange::import_openapi3(kProject, root);
         if (r) return std::nullopt;
         EXPECT_EQ(r.error().code(), "DOCUMENT_IMPORT_TASK_FAILED");
         return r.error().get_if<core::errors::ApiDocument>()->message;
       },
       "系统随机源不可用，无法生成文档标识", {}},
      {"a webhook replay key",
       []() -> std::optional<std::string> {
         // With no key given one has to be drawn; the end of the test covers the opposite case.
         auto r = core::webhook_inbox::replay_idempotency_key(std::nullopt);
         if (r) return std::nullopt;
         EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Webhook);
         return r.error().get_if<core::errors::Webhook>()->message;
       },
       "系统随机源不可用，无法生成重放幂等键", {}},
      {"a page nonce",
       []() -> std::optional<std::string> {
         // The page carries the placeholder, so a nonce is needed for it. It is built anew on each
         // run, and the result gives no message, so the closure returns the constant and the table
         // pins its wording.
         std::string page = "<script nonce=\"" + std::string(desktop::assets::kScriptNoncePlaceholder) + "\"></script>";
         if (desktop::assets::page_security_policy("default-src 'self'", page, {}, {})) return std::nullopt;
         return std::string(desktop::assets::kNonceUnavailable);
       },
       "系统随机源不可用，无法生成页面的安全策略 nonce", {}},
      {"the frame key",
       []() -> std::optional<std::string> {
         if (desktop::shell::new_frame_key()) return std::nullopt;
         return std::string(desktop::shell::kFrameKeyUnavailable);
       },
       "系统随机源不可用，无法生成主窗口的 IPC 密钥", {}},
  };
  // The order inside the loop matters: fail, check the state, then succeed. The successful run
  // replaces "old" with "new" and imports the capture, so a later state check would not hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> error;
    {
      // The inner scope turns the source back on before the checks and the second run; `error` is
      // declared outside to outlive it.
      const FailingRandomSource failing;
      error = c.run();
    }
    // Fatal, because the next line dereferences `error`; it also ends the test, so later cases do
    // not run.
    ASSERT_TRUE(error.has_value()) << "succeeded without the random source";
    EXPECT_EQ(*error, c.expected);
    if (c.check_unchanged) c.check_unchanged();
    // With the source back the same operation works.
    EXPECT_EQ(c.run(), std::nullopt);
  }
  // A given replay key needs no draw.
  const FailingRandomSource failing;
  // The source is still failing here, and the given key comes back with its surrounding spaces
  // trimmed.
  EXPECT_EQ(core::webhook_inbox::replay_idempotency_key(" k-1 ").value(), "k-1");
}

}  // namespace
}  // namespace vuru
