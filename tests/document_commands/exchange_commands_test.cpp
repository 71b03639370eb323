// Import, export and snippets through the real commands: files only from the matching dialog
// and never from the client's own folders, the preview without a session, the device report after
// an import, and the snippet of an imported operation.

#include <gtest/gtest.h>

#include "core/capture/request_debugger.hpp"

#include "tests/document_commands/document_command_fixture.hpp"
#include "tests/document_commands/document_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace fs = std::filesystem;

// The get and the post on the single path /pets are the two operations behind each count of 2
// asserted in this file. Exactly one of them is a GET, which the snippet step relies on to find
// its operation.
constexpr std::string_view kPetsOpenApi = R"({"openapi":"3.0.3","info":{"title":"Pets","version":"1"},
  "paths":{"/pets":{"get":{"operationId":"listPets","responses":{"200":{"description":"ok"}}},
                    "post":{"operationId":"addPet","responses":{"201":{"description":"made"}}}}}})";

// The path goes through the JSON serializer so that quotes and backslashes in it are escaped,
// while `extra` is pasted in raw before the closing brace. It must therefore be empty or begin
// with a comma: `,"mode":"replace"` turns {"selected_path":"/x/pets.json"} into
// {"selected_path":"/x/pets.json","mode":"replace"}.
std::string path_request(const fs::path& path, std::string_view extra = {}) {
  return R"({"selected_path":)" + boost::json::serialize(boost::json::value(path.string())) + std::string(extra) + "}";
}

using ExchangeCommands = DocumentCommandTest;

// The order of the steps matters: the refusals for `source` have to be seen before it is picked in
// an open dialog, because that pick is what lets the same request through.
TEST_F(ExchangeCommands, ImportReadsOnlyAFileThePageCannotChooseItself) {
  const auto source = write_file("pets.json", kPetsOpenApi);
  const auto request = project_payload(path_request(source));

  // Not picked at all, picked in a save dialog, and picked but lying in the data folder.
  EXPECT_EQ(code_of(call("document_import_preflight", request)), "DOCUMENT_EXCHANGE_PATH_NOT_CHOSEN");
  pick(source, "save");
  EXPECT_EQ(code_of(call("document_import_preflight", request)), "DOCUMENT_EXCHANGE_PATH_NOT_CHOSEN");
  // The copy has the same valid content and is picked in an open dialog, so its location beside
  // the settings file is the one thing left that can cause the refusal. The code is the same as
  // for a file that was not picked.
  const auto inside = state_->services()->settings->path().parent_path() / "pets.json";
  fs::copy_file(source, inside);
  pick(inside);
  EXPECT_EQ(code_of(call("document_import_preflight", project_payload(path_request(inside)))),
            "DOCUMENT_EXCHANGE_PATH_NOT_CHOSEN");

  // Picked in an open dialog: the preview needs no session (nobody is signed in here).
  pick(source);
  auto preview = call("document_import_preflight", project_payload(path_request(source)));
  ASSERT_TRUE(preview.resolved) << preview.json;
  const auto view_value = preview.value();
  const auto& view = view_value.as_object();
  // Boost.JSON objects iterate in insertion order, so this pins which member the reply writes
  // first, not just that it is present.
  EXPECT_EQ(view.begin()->key(), "source");
  EXPECT_EQ(view.at("source"), "open_api30");
  EXPECT_EQ(view.at("title"), "Pets");
  EXPECT_EQ(view.at("operation_count"), 2);
  EXPECT_EQ(view.at("input_bytes"), fs::file_size(source));

  // Apply needs the session even for a granted file.
  auto applied = call("document_import_apply", project_payload(path_request(source, R"(,"mode":"replace")")));
  EXPECT_EQ(code_of(applied), "AUTHENTICATION_FAILED");
}

// Over a document context alone: the dialog grants are never reached.
using ExchangePathChecks = DocumentContextTest;

// Both inputs give the same error code and differ only in the message. Three spaces count as an
// invalid path, not as a relative one, so the blank check has to come before the absolute-path
// check.
TEST_F(ExchangePathChecks, PathChecksComeBeforeTheDialogCheck) {
  for (const auto& [text, message] : {std::pair{std::string("relative/pets.json"), "文档文件路径必须为绝对路径"},
                                      std::pair{std::string("   "), "文档文件路径无效"}}) {
    auto reply = call("document_import_preflight", R"({"projectId":")" + kDocProject.to_string() +
                                                       R"(","request":{"selected_path":)" +
                                                       boost::json::serialize(boost::json::value(text)) + "}}");
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value().at("code"), "DOCUMENT_EXCHANGE_PATH_INVALID");
    EXPECT_EQ(reply.value().at("message"), message);
  }
}

// One test walks through import, export and snippet because the later steps work on the workspace
// that the import fills. Signing in comes first, since apply is refused without a session.
TEST_F(ExchangeCommands, AppliedImportIsReportedThenExportedAndSnippeted) {
  sign_in_with_documents();
  const auto source = write_file("pets.json", kPetsOpenApi);
  pick(source);
  // The mode is given here as an object with a single null member, the other accepted spelling of
  // an enumeration value. The reply still names it as the plain string "merge".
  auto applied = call("document_import_apply", project_payload(path_request(source, R"(,"mode":{"merge":null})")));
  ASSERT_TRUE(applied.resolved) << applied.json;
  const auto result_value = applied.value();
  const auto& result = result_value.as_object();
  EXPECT_EQ(result.at("mode"), "merge");
  EXPECT_EQ(result.at("imported_operation_count"), 2);
  // The workspace count equals the imported count, so the merge left nothing in the document
  // besides the two operations of the file. The content is also marked dirty afterwards.
  EXPECT_EQ(result.at("workspace").at("operation_count"), 2);
  EXPECT_EQ(result.at("workspace").at("dirty"), true);
  // The device report ran before the answer.
  EXPECT_EQ(docs_->device_reports().size(), 1u);

  // Export: only to a path of the save dialog; an open-dialog pick does not allow a write.
  const auto target = picked_ / "pets.md";
  const auto export_request = project_payload(R"({"target_path":)" + boost::json::serialize(boost::json::value(target.string())) +
                                              R"(,"format":"markdown"})");
  pick(target, "open");
  EXPECT_EQ(code_of(call("document_export", export_request)), "DOCUMENT_EXCHANGE_PATH_NOT_CHOSEN");
  // The test itself never creates the target, so its absence here proves that the refused export
  // wrote nothing before it failed.
  EXPECT_FALSE(fs::exists(target));
  pick(target, "save");
  auto exported = call("document_export", export_request);
  ASSERT_TRUE(exported.resolved) << exported.json;
  EXPECT_EQ(exported.value().at("format"), "markdown");
  EXPECT_EQ(exported.value().at("output_path"), boost::json::value(target.string()));
  // The size is read from disk after the call, so the reported count has to match the bytes that
  // were really written.
  EXPECT_EQ(exported.value().at("output_bytes"), fs::file_size(target));
  EXPECT_EQ(exported.value().at("operation_count"), 2);

  // Snippet of an imported operation, found by its trimmed id.
  std::string op_id;
  // The id is taken from the import reply instead of being written down here, and the method is
  // enough to single out the operation.
  for (const auto& op : result.at("workspace").at("content").at("operations").as_array()) {
    if (op.at("method") == "GET") op_id = std::string(op.at("id").as_string());
  }
  ASSERT_FALSE(op_id.empty());
  // The blanks around the id and the base URL must be trimmed, or the lookup would miss and the
  // URL expected below would have a gap in it. An authorization of only blanks counts as none, so
  // the curl text must not contain that header.
  auto snippet = call("document_snippet_generate",
                      project_payload(R"({"operation_id":"  )" + op_id +
                                      R"( ","base_url":" https://api.example.com ","language":"curl",)"
                                      R"("authorization":"   ","session_headers":[]})"));
  ASSERT_TRUE(snippet.resolved) << snippet.json;
  EXPECT_EQ(snippet.value().at("language"), "curl");
  const std::string code(snippet.value().at("code").as_string());
  EXPECT_NE(code.find("https://api.example.com/pets"), std::string::npos) << code;
  EXPECT_EQ(code.find("Authorization"), std::string::npos) << code;

  // The reply reports the unknown operation and says nothing of the ftp base URL sent with it. The
  // authorization member is left out, which the request allows.
  auto missing = call("document_snippet_generate",
                      project_payload(R"({"operation_id":"nope","base_url":"ftp://x","language":"curl","session_headers":[]})"));
  EXPECT_EQ(code_of(missing), "DOCUMENT_OPERATION_NOT_FOUND");
}

// The capture id is a well-formed UUID and this test records no capture, so the failure comes from
// the lookup and not from reading the id.
TEST_F(ExchangeCommands, CaptureImportOfAnUnknownCaptureIsNotFound) {
  sign_in_with_documents();
  auto reply = call("document_capture_import",
                    project_payload(R"({"capture_id":"0190a1b2-0000-7000-8000-0000000000ff","interface_name":"x",)"
                                    R"("group_id":"default","include_snapshot":false})"));
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("code"), "CAPTURE_NOT_FOUND");
  EXPECT_EQ(reply.value().at("category"), "VALIDATION");
}

// Three secrets are planted in one captured request: in the query, in the Authorization header and
// in the Cookie header. The record is completed and imported, and then the whole reply is searched
// for them.
TEST_F(ExchangeCommands, CapturedSecretsDoNotReachTheDocument) {
  sign_in_with_documents();
  const auto debugger = state_->services()->agent_host->request_debugger();
  core::capture::CaptureRecordStart start;
  start.request_id = "req-1";
  start.method = "GET";
  start.public_scheme = "https";
  start.public_host = "orders.vuru.example";
  start.public_path_and_query = "/orders?id=7&access_token=s3cret-query";
  // The upstream path repeats the public one, so the query secret is present in both fields that
  // an import could read it from.
  start.upstream_path_and_query = start.public_path_and_query;
  start.target_scheme = "http";
  start.target_host = "localhost";
  start.upstream_host = "localhost";
  start.target_port = 8080;
  start.project_id = kDocProject;
  start.request_headers = {{"Authorization", "Bearer s3cret-bearer"}, {"Cookie", "sid=s3cret-cookie"},
                           {"Accept", "application/json"}};
  const auto capture_id = debugger->begin_record(start);
  ASSERT_TRUE(capture_id);
  debugger->complete_with_response(*capture_id, core::capture::CaptureResponseCompletion{
                                                     {{"Content-Type", "application/json"}}, debugger->body_preview(R"({"ok":true})"), 200});

  auto reply = call("document_capture_import",
                    project_payload(R"({"capture_id":")" + capture_id->to_string() +
                                    R"(","interface_name":" Orders ","group_id":"default","include_snapshot":true})"));
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto answer = reply.value();
  // Searching the serialized reply covers every field at once, wherever a secret might end up. The
  // three strings hold no character that JSON escapes, so a plain find would match them.
  const std::string text = boost::json::serialize(answer);
  for (const char* secret : {"s3cret-query", "s3cret-bearer", "s3cret-cookie"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  const std::string id(answer.at("operation_id").as_string());
  // The flag is needed because the name is checked inside the loop: without a matching id that
  // check would never run and the test would pass. The name was sent as " Orders " and must be
  // stored trimmed.
  bool found = false;
  for (const auto& op : answer.at("workspace").at("content").at("operations").as_array()) {
    if (op.at("id") == boost::json::value(id)) {
      found = true;
      EXPECT_EQ(op.at("name"), "Orders");
    }
  }
  EXPECT_TRUE(found);
  // No device report follows a capture import.
  EXPECT_TRUE(docs_->device_reports().empty());
}

}  // namespace
}  // namespace vuru::desktop::test
