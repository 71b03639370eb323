/*
 * Checks the steps that document commands share before their own work: reading a typed request
 * from the payload, parsing UUIDs, checking exchange paths, and entering a project command.
 * Request cases go through `read_from`, which turns JSON text into an invocation, reads one
 * request type from it and gives back either the request or the failure text. UUIDs and paths are
 * checked directly from tables in which a null message marks an accepted input. The last test
 * builds a context from just a gate and two callbacks, then inspects the gate after two refused
 * entries. The tests share no state, so their order does not matter.
 */
#include "desktop/commands/document_command_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/json/json.hpp"
#include "tests/common/async.hpp"

namespace vuru::desktop::commands::document_commands {
namespace {

// The payload as the shell parses it (a repeated member counts once, with its last value).
ipc::Invocation frame_invocation(std::string name, std::string_view payload) {
  auto parsed = core::json::parse_value(payload);
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one. After a parse failure the invocation below carries a null payload
  // instead of reading an empty result.
  EXPECT_TRUE(parsed) << payload;
  return ipc::Invocation{std::move(name), parsed ? std::move(*parsed) : boost::json::value{}, "main", {}};
}

// The request read from `payload`, or the invalid-argument text.
template <class T>
std::pair<std::optional<T>, std::string> read_from(std::string_view payload) {
  // The command name given here turns up again in the failure text, where the short-array case
  // looks for it.
  const auto invocation = frame_invocation("document_command", payload);
  ipc::Parameters p{invocation};
  // A T comes back even when reading failed, and the outcome is kept in `p`. The request may
  // therefore be used only after p.ok() has been checked.
  T request = read_request<T>(p);
  if (!p.ok()) return {std::nullopt, p.failure()};
  return {std::move(request), {}};
}

// The accepted spellings, upper case, without hyphens, in braces or with the urn prefix, must all
// come out as the same lower-case hyphenated text. Blanks around an id are not trimmed here,
// unlike around exchange paths.
TEST(DocumentCommandFrameTest, UuidArgumentsAcceptEveryStandardFormAndNameTheArgument) {
  const std::string canonical = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const struct {
    std::string text;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {canonical, nullptr},
      {"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", nullptr},
      {"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", nullptr},
      {"{" + canonical + "}", nullptr},
      {"urn:uuid:" + canonical, nullptr},
      {" " + canonical, "project_id 不是有效 UUID"},
      {canonical + " ", "project_id 不是有效 UUID"},
      {"xyz", "project_id 不是有效 UUID"},
      {"", "project_id 不是有效 UUID"},
      {"00000000-0000-0000-0000-000000000000", "project_id 不能是 Nil UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Under the resource rule the all-zero UUID is refused although its form is valid. It shares
    // the error code with malformed text, so only the message tells the two apart.
    auto parsed = ipc::parse_uuid("project_id", c.text, ipc::UuidRule::resource);
    if (c.message == nullptr) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->to_string(), canonical);
      continue;
    }
    ASSERT_FALSE(parsed);
    const auto error = parsed.error().to_json();
    EXPECT_EQ(error.at("category"), "VALIDATION");
    EXPECT_EQ(error.at("code"), "INVALID_UUID");
    EXPECT_EQ(error.at("message"), c.message);
    // Looking up a member that is absent with at() throws, so these checks also require `status`
    // and `details` to be present in the JSON as explicit nulls.
    EXPECT_EQ(error.at("status"), nullptr);
    EXPECT_EQ(error.at("details"), nullptr);
    EXPECT_EQ(error.at("retryable"), false);
  }
}

TEST(DocumentCommandFrameTest, RequestsReadAsObjectsOrFullArrays) {
  // Optional fields may be left out of an object, never out of an array.
  auto only_revision = read_from<DocumentSyncSettingsCommandRequest>(R"({"request":{"expected_document_revision":3}})");
  ASSERT_TRUE(only_revision.first) << only_revision.second;
  EXPECT_EQ(only_revision.first->expected_document_revision, 3u);
  EXPECT_FALSE(only_revision.first->sync_enabled);
  EXPECT_FALSE(only_revision.first->sync_interval_seconds);

  // In the array form the position selects the field, so this request needs exactly three
  // elements: one is too few here and the four below are too many. The failure text must name the
  // struct, the expected count, the argument and the command.
  auto short_array = read_from<DocumentSyncSettingsCommandRequest>(R"({"request":[3]})");
  EXPECT_FALSE(short_array.first);
  EXPECT_NE(short_array.second.find("struct DocumentSyncSettingsCommandRequest with 3 elements"), std::string::npos)
      << short_array.second;
  EXPECT_NE(short_array.second.find("`request`"), std::string::npos);
  EXPECT_NE(short_array.second.find("document_command"), std::string::npos);

  auto long_array = read_from<DocumentSyncSettingsCommandRequest>(R"({"request":[3,null,null,true]})");
  EXPECT_FALSE(long_array.first);

  // A null holds the place of an optional field that is not given: [3,null,7] reads as revision 3,
  // no sync_enabled and an interval of 7.
  auto full_array = read_from<DocumentSyncSettingsCommandRequest>(R"({"request":[3,null,7]})");
  ASSERT_TRUE(full_array.first) << full_array.second;
  EXPECT_EQ(full_array.first->sync_interval_seconds, 7u);

  auto portal = read_from<DocumentPortalCommandRequest>(R"({"request":[1,2]})");
  EXPECT_NE(portal.second.find("struct DocumentPortalCommandRequest with 5 elements"), std::string::npos)
      << portal.second;

  // An unknown member is ignored; a repeated one counts with its last value.
  auto extra = read_from<DocumentEditorCommandRequest>(
      R"({"request":{"expected_document_revision":1,"expected_editor_revision":2,"colour":"red",)"
      R"("expected_editor_revision":5}})");
  // The unknown "colour" does not stop the read, and the second expected_editor_revision replaces
  // the first, so 5 is read and not 2.
  ASSERT_TRUE(extra.first) << extra.second;
  EXPECT_EQ(extra.first->expected_editor_revision, 5u);
  EXPECT_FALSE(extra.first->target_device_id);

  // A missing required field is named; a value of another kind names the type.
  auto missing = read_from<DocumentEditorCommandRequest>(R"({"request":{"expected_document_revision":1}})");
  EXPECT_NE(missing.second.find("expected_editor_revision"), std::string::npos) << missing.second;
  auto scalar = read_from<DocumentEditorCommandRequest>(R"({"request":"acquire"})");
  EXPECT_NE(scalar.second.find("struct DocumentEditorCommandRequest"), std::string::npos) << scalar.second;
  // The payload has no `request` member at all, so the failure must name the argument itself and
  // not one of its fields.
  auto absent = read_from<DocumentEditorCommandRequest>(R"({"projectId":"x"})");
  EXPECT_NE(absent.second.find("request"), std::string::npos) << absent.second;
  // Text is not converted to a boolean: "yes" fails, and the message names the expected type.
  auto wrong_kind = read_from<DocumentInitializeCommandRequest>(
      R"({"request":{"sync_enabled":"yes","sync_interval_seconds":1}})");
  EXPECT_NE(wrong_kind.second.find("bool"), std::string::npos) << wrong_kind.second;

  // Null content is content.
  auto null_content = read_from<DocumentWorkspaceSaveCommandRequest>(R"({"request":{"content":null}})");
  // The content may be any JSON value, so an explicit null counts as given and is kept as null.
  // The empty object below leaves the member out and fails, which keeps the two cases apart.
  ASSERT_TRUE(null_content.first) << null_content.second;
  EXPECT_TRUE(null_content.first->content.is_null());
  EXPECT_FALSE((read_from<DocumentWorkspaceSaveCommandRequest>(R"({"request":{}})").first));
  auto one = read_from<DocumentWorkspaceSaveCommandRequest>(R"({"request":[]})");
  EXPECT_NE(one.second.find("struct DocumentWorkspaceSaveCommandRequest with 1 element"), std::string::npos)
      << one.second;
}

// The interval is bounded by 32 bits: 4294967295 is 2^32 - 1 and is accepted, one more is refused.
// Negative and fractional numbers fail instead of being wrapped or rounded.
TEST(DocumentCommandFrameTest, UnsignedFieldsTakeOnlyIntegersInRange) {
  const struct {
    const char* value;
    bool accepted;
  } cases[] = {{"4294967295", true}, {"0", true}, {"4294967296", false}, {"-1", false}, {"1.5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is pasted in without quotes so that it reaches the reader as a JSON number and not
    // as a string.
    const std::string payload =
        std::string(R"({"request":{"sync_enabled":true,"sync_interval_seconds":)") + c.value + "}}";
    auto read = read_from<DocumentInitializeCommandRequest>(payload);
    EXPECT_EQ(read.first.has_value(), c.accepted) << read.second;
  }
  auto revision = read_from<DocumentSyncSettingsCommandRequest>(R"({"request":{"expected_document_revision":-3}})");
  EXPECT_FALSE(revision.first);
}

// An enumeration value may be its name as a string or an object whose only member has that name
// and the value null. Both spellings must give the same enumerator.
TEST(DocumentCommandFrameTest, EnumerationsByNameOrSingleUnitMember) {
  for (const char* format : {R"("markdown")", R"({"markdown":null})"}) {
    SCOPED_TRACE(format);
    auto read = read_from<DocumentExportCommandRequest>(std::string(R"({"request":{"target_path":"/t.md","format":)") +
                                                        format + "}}");
    ASSERT_TRUE(read.first) << read.second;
    EXPECT_EQ(read.first->format, DocumentExportFormat::markdown);
  }
  // The request is in array form with an unknown format in second place. The failure has to list
  // each accepted name, so a new format should be added to the list below.
  auto unknown = read_from<DocumentExportCommandRequest>(R"({"request":["/t.pdf","pdf"]})");
  ASSERT_FALSE(unknown.first);
  for (const char* name : {"open_api31_json", "open_api31_yaml", "markdown", "normalized_json"}) {
    EXPECT_NE(unknown.second.find(name), std::string::npos) << unknown.second;
  }
  // The right member name is not enough: its value must be null, so 1 is refused. The next check
  // refuses a second member even though the first one would be valid alone.
  EXPECT_FALSE((read_from<DocumentExportCommandRequest>(R"({"request":["/t.md",{"markdown":1}]})").first));
  EXPECT_FALSE(
      (read_from<DocumentExportCommandRequest>(R"({"request":["/t.md",{"markdown":null,"yaml":null}]})").first));

  auto merge = read_from<DocumentImportApplyCommandRequest>(R"({"request":{"selected_path":"/a.json","mode":"merge"}})");
  ASSERT_TRUE(merge.first) << merge.second;
  EXPECT_EQ(merge.first->mode, DocumentImportMode::merge);
  // The optional authorization is left out here and the request still reads, while the header list
  // must be sent even if it is empty.
  auto snippet = read_from<DocumentSnippetCommandRequest>(
      R"({"request":{"operation_id":"o","base_url":"http://127.0.0.1","language":"php_curl",)"
      R"("session_headers":[{"name":"X-A","value":"1"}]}})");
  ASSERT_TRUE(snippet.first) << snippet.second;
  EXPECT_EQ(snippet.first->language, DocumentSnippetLanguage::php_curl);
  ASSERT_EQ(snippet.first->session_headers.size(), 1u);
  EXPECT_FALSE((read_from<DocumentSnippetCommandRequest>(
                    R"({"request":{"operation_id":"o","base_url":"b","language":"curl"}})")
                    .first))
      << "the header list is required";
}

TEST(DocumentCommandFrameTest, ExchangePathsAreTrimmedAbsoluteAndBounded) {
  // Each of these characters takes three bytes in UTF-8, so with the leading slash the text has 1
  // + 2047 = 2048 characters but 1 + 2047 * 3 = 6142 bytes. Its acceptance shows that the limit
  // counts characters. The ASCII case with 2049 characters is one too long.
  std::string cjk;
  for (int i = 0; i < 2047; ++i) cjk += "文";
  const struct {
    std::string text;
    const char* message;  // nullptr: accepted
    std::string path;
  } cases[] = {
      {"  /home/u/export.json \t", nullptr, "/home/u/export.json"},
      {"\u3000/home/u/a.md", nullptr, "/home/u/a.md"},
      {"/" + cjk, nullptr, "/" + cjk},  // 2048 characters, 6142 bytes
      {"/" + std::string(2047, 'a'), nullptr, "/" + std::string(2047, 'a')},
      {"/" + std::string(2048, 'a'), "文档文件路径无效", ""},
      {"", "文档文件路径无效", ""},
      {" \n ", "文档文件路径无效", ""},
      {std::string("/tmp/a\0b.json", 13), "文档文件路径无效", ""},
      {"export.json", "文档文件路径必须为绝对路径", ""},
      {"./export.json", "文档文件路径必须为绝对路径", ""},
      {"~/export.json", "文档文件路径必须为绝对路径", ""},
  };
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks. The case with a NUL
  // passes its length of 13 explicitly, since the string would otherwise end at "/tmp/a" and be
  // valid. A leading "~" is not expanded and so counts as relative.
  for (const auto& c : cases) {
    // Cuts the trace so that a failure in one of the 2048-character cases stays readable.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto checked = validate_exchange_path(c.text);
    if (c.message == nullptr) {
      ASSERT_TRUE(checked) << checked.error().message;
      EXPECT_EQ(checked->string(), c.path);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().category, "VALIDATION");
    EXPECT_EQ(checked.error().code, "DOCUMENT_EXCHANGE_PATH_INVALID");
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_FALSE(checked.error().retryable);
  }
}

// Entering a project command takes the gate first, so each refusal after that must release it
// again. One entry asks for the shared side and the other for the exclusive side, so both ways out
// are covered.
TEST(DocumentCommandFrameTest, OfflineCommandsStopAtTheGuardAndGiveTheGateBack) {
  // Offline and signed out, as a state is before anyone signs in.
  DocumentContext context;
  context.gate = std::make_shared<core::sync::AsyncRwGate>();
  context.is_online = [] { return false; };
  // This callback always answers with an error, so an entry that gets as far as the session check
  // shows it by its AUTHENTICATION_FAILED code.
  context.session_identity = []() -> core::CoreResult<std::pair<core::Uuid, core::Uuid>> {
    return core::CoreError::authentication("当前没有可用的认证会话");
  };

  // The guard comes before the project id: an invalid id is not reported offline.
  auto entered = ::vuru::test::run_to_completion(enter_project_command(context, GateSide::shared, Online::required, "xyz"));
  ASSERT_FALSE(entered);
  EXPECT_EQ(entered.error().code, "ONLINE_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(entered.error().message, "该文档操作需要连接 Server");
  EXPECT_TRUE(entered.error().retryable);
  EXPECT_FALSE(entered.error().status);

  // Without the guard the session comes next: no one is signed in.
  auto signed_out =
      ::vuru::test::run_to_completion(enter_project_command(context, GateSide::exclusive, Online::not_required, "xyz"));
  // The project id is the same invalid "xyz", yet the session error is what comes back. The order
  // is therefore the online guard, then the session, then the project id.
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code, "AUTHENTICATION_FAILED");

  auto& gate = *context.gate;
  EXPECT_EQ(gate.shared_holders(), 0u);
  EXPECT_FALSE(gate.exclusively_held());
  // The exclusive side can be taken only when nobody holds either side, so this also fails if one
  // of the two entries kept its hold.
  EXPECT_TRUE(gate.try_lock().has_value()) << "every failed entry released the gate";
}

}  // namespace
}  // namespace vuru::desktop::commands::document_commands
