// Sync requests, the sync settings change and the activation preflight through the real
// commands on the fake service: the guard before the identifiers, what is sent, and what the
// service's answers become.

#include <gtest/gtest.h>

#include "tests/document_commands/document_command_fixture.hpp"
#include "tests/document_commands/document_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

using SyncCommands = DocumentCommandTest;
// The same commands over a document context alone.
using OfflineSyncCommands = DocumentContextTest;

// Kept in lower-case UUID form because the reply's source_device_id is compared with it as text.
const std::string kSourceDevice = "0190a1b2-0000-7000-8000-00000000d0d1";

// Nobody signs in here. The "xyz" identifiers would fail to parse, so getting the authentication
// error instead shows that the guard answers before any identifier is looked at.
TEST_F(OfflineSyncCommands, OfflineFailsBeforeTheIdentifiersAreRead) {
  // Each pair has to deduce to the same type, pair<const char*, std::string>, or the braced list
  // could not be looped over.
  for (const auto& [command, payload] : {
           std::pair{"document_sync_request_get", std::string(R"({"projectId":"xyz","requestId":"xyz"})")},
           std::pair{"document_sync_request_create",
                     std::string(R"({"projectId":"xyz","sourceDeviceId":"xyz","expectedDocumentRevision":0})")},
           std::pair{"document_sync_settings_update",
                     std::string(R"({"projectId":"xyz","request":{"expected_document_revision":1}})")},
           std::pair{"document_activation_preflight", std::string(R"({"projectId":"xyz"})")},
       }) {
    SCOPED_TRACE(command);
    auto reply = call(command, payload);
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value().at("code"), "ONLINE_AUTHENTICATION_REQUIRED");
    EXPECT_EQ(reply.value().at("retryable"), true);
  }
  // A negative revision is an argument error, before the guard.
  auto negative = call("document_sync_request_create",
                       R"({"projectId":"xyz","sourceDeviceId":"xyz","expectedDocumentRevision":-1})");
  // Apart from the revision, the payload equals the create call in the loop above, so -1 instead
  // of 0 is what changes the answer. The rejection is a bare string, not an object with code and
  // retryable.
  EXPECT_FALSE(negative.resolved);
  EXPECT_TRUE(negative.value().is_string()) << negative.json;
}

TEST_F(SyncCommands, CreatedRequestReadsBackWithItsThirteenMembers) {
  sign_in_with_documents();
  const std::string project = kDocProject.to_string();
  // Both identifiers are malformed and the message names project_id, which pins the order of the
  // checks: the project first, then the source device.
  auto both_bad = call("document_sync_request_create",
                       R"({"projectId":"xyz","sourceDeviceId":"also bad","expectedDocumentRevision":3})");
  ASSERT_FALSE(both_bad.resolved);
  EXPECT_EQ(both_bad.value().at("message"), "project_id 不是有效 UUID");

  auto created = call("document_sync_request_create", R"({"projectId":")" + project + R"(","sourceDeviceId":")" +
                                                          kSourceDevice + R"(","expectedDocumentRevision":3})");
  ASSERT_TRUE(created.resolved) << created.json;
  // A named copy, since `request` is a reference into it and must not outlive the value it points
  // into.
  const auto request_value = created.value();
  const auto& request = request_value.as_object();
  std::vector<std::string> keys;
  for (const auto& member : request) keys.emplace_back(member.key());
  // Boost.JSON objects iterate in insertion order, so comparing vectors fixes the order of the
  // members as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "project_id", "document_id", "source_device_id",
                                            "requested_by_device_id", "workspace_plaintext_hash", "local_revision",
                                            "status", "result_version_id", "error_code", "created_at", "updated_at",
                                            "expires_at"}));
  EXPECT_EQ(request.at("source_device_id"), boost::json::value(kSourceDevice));
  // at() throws for a missing member, so this asks for a member that is present and null, not for
  // one left out.
  EXPECT_EQ(request.at("result_version_id"), nullptr);
  const auto sent = fake_.rest().requests();
  // Signing in may send requests of its own, so the POST is searched for by method and path ending
  // instead of by position.
  const auto post = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.method == "POST" && r.path.ends_with("/sync-requests"); });
  ASSERT_NE(post, sent.end());
  // Compared byte for byte: the revision is the whole body, and the source device given to the
  // command does not appear in it.
  EXPECT_EQ(post->body, R"({"expected_document_revision":3})");

  const std::string id(request.at("request_id").as_string());
  auto read = call("document_sync_request_get", R"({"projectId":")" + project + R"(","requestId":")" + id + R"("})");
  ASSERT_TRUE(read.resolved) << read.json;
  // The whole value is compared, timestamps included, so reading must not alter the request or
  // shape it differently from the create reply.
  EXPECT_EQ(read.value(), created.value());

  // The nil UUID is well formed, so it gets past parsing and is refused by a rule of its own, with
  // a message different from that of a malformed identifier.
  auto nil = call("document_sync_request_get",
                  R"({"projectId":")" + project + R"(","requestId":"00000000-0000-0000-0000-000000000000"})");
  ASSERT_FALSE(nil.resolved);
  EXPECT_EQ(nil.value().at("message"), "request_id 不能是 Nil UUID");
}

TEST_F(SyncCommands, SettingsSendOnlyWhatIsGivenAndRecordTheAnswer) {
  sign_in_with_documents();
  // Wraps the text unchanged as the "request" member, so each call below decides exactly which
  // settings members are present, null or absent.
  auto payload = [](std::string_view request) {
    return R"({"projectId":")" + kDocProject.to_string() + R"(","request":)" + std::string(request) + "}";
  };
  // The revision and the switch are acceptable here; the interval of 600 is what is refused. The
  // empty patch list below shows that this happens before anything is sent.
  auto invalid = call("document_sync_settings_update",
                      payload(R"({"expected_document_revision":3,"sync_enabled":true,"sync_interval_seconds":600})"));
  ASSERT_FALSE(invalid.resolved);
  EXPECT_EQ(invalid.value().at("code"), "API_DOCUMENT_CLIENT_ERROR");
  EXPECT_EQ(invalid.value().at("message"), "文档同步周期无效");
  EXPECT_TRUE(docs_->settings_patches().empty());

  auto only_revision = call("document_sync_settings_update", payload(R"({"expected_document_revision":3})"));
  ASSERT_TRUE(only_revision.resolved) << only_revision.json;
  // The order of these calls matters: the first is accepted at revision 3, this one expects 4, and
  // its reply reports 5.
  auto switched = call("document_sync_settings_update",
                       payload(R"({"expected_document_revision":4,"sync_enabled":false,"sync_interval_seconds":null})"));
  ASSERT_TRUE(switched.resolved) << switched.json;
  // An interval given as null is left out of the patch just like one not given, while a switch
  // given as false is still sent.
  EXPECT_EQ(docs_->settings_patches(), (std::vector<std::string>{R"({"expected_document_revision":3})",
                                                                 R"({"expected_document_revision":4,"sync_enabled":false})"}));
  EXPECT_EQ(switched.value().at("server").at("sync_enabled"), false);
  EXPECT_EQ(switched.value().at("server").at("document_revision"), 5);

  // A stale revision is the service's refusal.
  auto stale = call("document_sync_settings_update", payload(R"({"expected_document_revision":1,"sync_interval_seconds":900})"));
  // An interval of 900 passes the local check that stopped 600, so the call reaches the service,
  // which answers 409 because the document has moved past revision 1.
  ASSERT_FALSE(stale.resolved);
  EXPECT_EQ(stale.value().at("status"), 409);
}

TEST_F(SyncCommands, ActivationPreflightPassesTheAnswerThrough) {
  sign_in_with_documents();
  // Ten members the command knows and one it does not. The reply still has 20, so its shape is
  // fixed by the command and not copied from the answer.
  docs_->set_activation_preflight(boost::json::object{
      {"current_activation_generation", 9}, {"current_activation_status", 2}, {"document_available", true},
      {"document_initialized", true}, {"source_device_online", true}, {"source_device_supports_sync", false},
      {"has_unsynced_changes", true}, {"has_candidate_versions", false}, {"conflict", true},
      {"target_has_workspace", false}, {"unexpected", "dropped"}});
  auto reply = call("document_activation_preflight", R"({"projectId":")" + kDocProject.to_string() + R"("})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto answer_value = reply.value();
  const auto& answer = answer_value.as_object();
  EXPECT_EQ(answer.size(), 20u);
  EXPECT_FALSE(answer.contains("unexpected"));
  // Neither this member nor the target hash was set above; they are reported as null instead of
  // being dropped.
  EXPECT_EQ(answer.at("document_id"), nullptr);
  EXPECT_EQ(answer.at("target_workspace_plaintext_hash"), nullptr);
  EXPECT_EQ(answer.at("current_activation_generation"), 9);
  EXPECT_EQ(answer.at("conflict"), true);

  // The identifier in the command is valid and the one in the answer is not, so the failure is
  // reported as a protocol error and not as a bad argument.
  docs_->set_activation_preflight(boost::json::object{{"project_id", "not-a-uuid"}});
  auto broken = call("document_activation_preflight", R"({"projectId":")" + kDocProject.to_string() + R"("})");
  ASSERT_FALSE(broken.resolved);
  EXPECT_EQ(broken.value().at("code"), "PROTOCOL_ERROR");
}

}  // namespace
}  // namespace vuru::desktop::test
