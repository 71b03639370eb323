// The project document commands through the headless driver against the fake service.

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/common/sha256.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "core/document_keyring/service.hpp"
#include "core/sync/async_rw_gate.hpp"
#include "desktop/commands/document_project_commands.hpp"
#include "tests/document_commands/document_commands_fixture.hpp"
#include "tests/document_commands/document_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

using vuru::test::FakeAnswer;

// An absent member and a null one both read as empty text, so comparing with a real id fails as an
// ordinary expectation.
std::string text_at(const boost::json::value& value, std::string_view key) {
  const auto* member = value.as_object().if_contains(key);
  if (member == nullptr || member->is_null()) return {};
  return std::string(member->as_string());
}

// The steps build on each other: the two saves bring the workspace to revision 3, the checkpoint's
// version is the one listed and published, and the portal change then needs that published
// version. Reordering them changes the counts expected further down.
TEST_F(DocumentCommandsTest, InitialiseLoadSaveLeaseCheckpointListAndPublish) {
  // A period the service does not offer sends nothing, whatever the switch says.
  const std::size_t before = document_requests();
  // The switch is off here, and the period is refused all the same. The request count was taken
  // beforehand, so an equal count afterwards shows that the check ran on the device.
  auto refused = call("document_initialize",
                      args(R"("request":{"sync_enabled":false,"sync_interval_seconds":600})"));
  ASSERT_FALSE(refused.resolved);
  EXPECT_EQ(code_of(refused), "API_DOCUMENT_CLIENT_ERROR");
  EXPECT_EQ(message_of(refused), "文档同步周期无效");
  EXPECT_EQ(document_requests(), before);

  // A request may also be an array, whose elements are taken by position: [true,900] is
  // sync_enabled, then sync_interval_seconds. The body recorded by the fake below shows that it is
  // still sent on as an object with names.
  auto initialised = call("document_initialize",
                          args(R"("request":[true,900])"));
  ASSERT_TRUE(initialised.resolved) << initialised.json;
  const auto overview = initialised.value();
  ASSERT_EQ(docs_->initializations().size(), 1u);
  // Comparing the serialized text also fixes the order of the members and rules out extra ones.
  EXPECT_EQ(boost::json::serialize(docs_->initializations()[0]), R"({"sync_enabled":true,"sync_interval_seconds":900})");
  EXPECT_EQ(overview.at("server").at("sync_interval_seconds"), 900);
  EXPECT_EQ(overview.at("workspace").at("local_revision"), 1);
  EXPECT_TRUE(std::filesystem::exists(state_->services()->document_service->workspace_file_path(user_, project_)));
  EXPECT_EQ(metadata().server->document_id->to_string(), docs_->document_id());

  // The default workspace as initialised, then two saves: one revision and one report each.
  auto loaded = call("document_workspace_load", args());
  ASSERT_TRUE(loaded.resolved) << loaded.json;
  EXPECT_EQ(loaded.value().at("local_revision"), 1);
  EXPECT_EQ(loaded.value().at("group_count"), 1);
  auto content = loaded.value().at("content");
  // n is both the revision expected after the save and the number in the new operation's id. The
  // workspace starts at revision 1 with no operations, so the save for n = 2 gives one operation
  // and one report, and the save for n = 3 gives two of each, because `content` keeps growing
  // between rounds.
  for (int n = 2; n <= 3; ++n) {
    SCOPED_TRACE(n);
    content.as_object()["operations"].as_array().push_back(boost::json::object{
        {"id", "op" + std::to_string(n)}, {"name", "Op " + std::to_string(n)}, {"group_id", "default"},
        {"method", "GET"}, {"path", "/orders/" + std::to_string(n)}});
    auto saved = call("document_workspace_save",
                      args(R"("request":{"content":)" + boost::json::serialize(content) + "}"));
    ASSERT_TRUE(saved.resolved) << saved.json;
    EXPECT_EQ(saved.value().at("local_revision"), n);
    EXPECT_EQ(saved.value().at("dirty"), true);
    EXPECT_EQ(saved.value().at("operation_count"), n - 1);
    // This has to be fatal: back() on the next line needs at least one report.
    ASSERT_EQ(docs_->device_reports().size(), static_cast<std::size_t>(n - 1));
    EXPECT_EQ(docs_->device_reports().back().at("local_revision"), n);
  }

  // The lease, with the revisions the service holds.
  auto acquired = call("document_editor_acquire", args(R"("request":{)" + revisions() + R"(,"target_device_id":7.5})"));
  EXPECT_FALSE(acquired.resolved) << "a target of another kind still fails while the request is read";
  // Unlike a number, any text passes the request reader, and an acquire makes no use of it. The
  // lease goes to the calling device even though "no uuid" could never name one.
  acquired = call("document_editor_acquire", args(R"("request":{)" + revisions() + R"(,"target_device_id":"no uuid"})"));
  ASSERT_TRUE(acquired.resolved) << acquired.json;
  EXPECT_EQ(text_at(acquired.value().at("server"), "editor_device_id"), device_.to_string());
  const auto acquire_requests = requests_to("POST", docs_->document_path("/editor/acquire"));
  // One request in total: the call with 7.5 never reached the service.
  ASSERT_EQ(acquire_requests.size(), 1u);
  // The two members are the expected revisions; the target is left out of what is sent.
  EXPECT_EQ(boost::json::parse(acquire_requests[0].body).as_object().size(), 2u) << acquire_requests[0].body;
  // The granted lease is also written to the device's own metadata, where later offline reads find
  // it.
  EXPECT_EQ(metadata().server->editor_device_id, device_);

  // A checkpoint with its object uploaded without the session's token.
  auto checkpoint = call("document_checkpoint_create",
                         args(R"("request":{"version_kind":1,"display_label":"  第一版 ","request_cloud_upload":true})"));
  ASSERT_TRUE(checkpoint.resolved) << checkpoint.json;
  const auto version = checkpoint.value();
  EXPECT_FALSE(version.as_object().contains("project_name_snapshot"));
  EXPECT_EQ(version.at("cloud_available"), true);
  // Fatal, because the first upload is indexed right after.
  ASSERT_EQ(docs_->puts().size(), 1u);
  const auto put = docs_->puts()[0];
  for (const auto& [name, value] : put.headers) {
    EXPECT_FALSE(boost::algorithm::iequals(name, "authorization")) << "the object store gets no access token";
  }
  // The registered hash covers the bytes exactly as uploaded, so the stored object can be checked
  // without decrypting it.
  EXPECT_EQ(core::sha256_hex(put.body), text_at(version, "encrypted_object_hash"));
  // The label was given with blanks around it and is registered trimmed.
  EXPECT_EQ(boost::json::value_to<std::string>(docs_->versions()[0].body.at("display_label")), "第一版");

  // Page sizes: none, 0 and 1000 ask for 50, 1 and 100; the cursor goes as given.
  docs_->add_versions(3);
  // Four items are the checkpoint plus the three versions just added, with sequences 1 to 4. A
  // cursor of 4 with a limit of 2 therefore gives sequences 3 and 2, while a cursor of 0 is still
  // sent and matches nothing, so zero must not be treated as an absent cursor.
  const struct {
    std::string more;
    std::string query;
    std::size_t items;
  } pages[] = {
      {"", "limit=50", 4},
      {R"("limit":null,"beforeSequence":null)", "limit=50", 4},
      {R"("limit":0)", "limit=1", 1},
      {R"("limit":1000,"beforeSequence":0)", "limit=100&before_sequence=0", 0},
      {R"("limit":2,"beforeSequence":4)", "limit=2&before_sequence=4", 2},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.more);
    auto listed = call("document_versions_list", args(page.more));
    ASSERT_TRUE(listed.resolved) << listed.json;
    // Each round adds one request to the same path, so the latest one belongs to this page.
    EXPECT_EQ(requests_to("GET", docs_->document_path("/versions")).back().query, page.query);
    EXPECT_EQ(listed.value().at("items").as_array().size(), page.items);
    EXPECT_FALSE(listed.value().as_object().contains("served_by"));
  }
  // Versions come newest first: a page of two holds sequences 4 and 3, and the cursor for the next
  // page is the lowest one handed out, 3.
  auto paged = call("document_versions_list", args(R"("limit":2)"));
  EXPECT_EQ(paged.value().at("next_before_sequence"), 3);
  // These fail while the arguments are read and are not clamped like 0 and 1000 above. 4294967296
  // is 2^32, one more than an unsigned 32-bit number can hold.
  for (const char* bad : {R"("limit":-1)", R"("limit":1.5)", R"("limit":4294967296)", R"("beforeSequence":-1)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(call("document_versions_list", args(bad)).resolved);
  }

  // A refused publish puts the local published version back; an accepted one keeps it.
  const std::string version_id = text_at(version, "version_id");
  // The refusal applies to one publish only, so the same call further down goes through.
  docs_->refuse_next_publish(409, "REVISION_CONFLICT");
  auto refused_publish = call("document_publish", args(R"("versionId":")" + version_id + "\""));
  ASSERT_FALSE(refused_publish.resolved);
  EXPECT_EQ(code_of(refused_publish), "REVISION_CONFLICT");
  EXPECT_EQ(refused_publish.value().at("status"), 409);
  // Nothing had been published before, so the value put back is an empty one.
  EXPECT_FALSE(metadata().local_published_version_id);
  auto published = call("document_publish", args(R"("versionId":")" + version_id + "\""));
  ASSERT_TRUE(published.resolved) << published.json;
  EXPECT_EQ(docs_->published_version_id(), version_id);
  EXPECT_EQ(text_at(published.value(), "local_published_version_id"), version_id);
  EXPECT_EQ(metadata().local_published_version_id->to_string(), version_id);

  // A portal change drops the project's snapshots and prepares the published one again.
  state_->services()->document_service->clear_caches();
  // The caches were emptied just before, so the single entry counted below can only come from this
  // call.
  auto portal = call("document_portal_update", args(R"("request":{)" + revisions() + R"(,"portal_enabled":true})"));
  ASSERT_TRUE(portal.resolved) << portal.json;
  EXPECT_EQ(state_->services()->document_service->portal_cache_usage().first, 1u);
  // The device records the portal revision the service reached, which marks its local portal as up
  // to date.
  EXPECT_EQ(metadata().local_portal_revision, docs_->portal_revision());

  // The overview is the record as the service holds it, and stores nothing.
  const auto stored = metadata();
  auto remote = call("document_project_overview", args());
  ASSERT_TRUE(remote.resolved) << remote.json;
  EXPECT_EQ(text_at(remote.value(), "published_version_id"), version_id);
  EXPECT_EQ(remote.value().at("document_revision"), docs_->document_revision());
  // Comparing the serialized metadata covers the whole record, so a change to any stored field
  // shows.
  EXPECT_EQ(core::json::to_text(metadata()).value(), core::json::to_text(stored).value());

  auto local_state = call("document_project_state", args());
  ASSERT_TRUE(local_state.resolved) << local_state.json;
  // Only the checkpoint made on this device counts as local; the three versions added on the fake
  // do not.
  EXPECT_EQ(local_state.value().at("local_versions").as_array().size(), 1u);
  EXPECT_EQ(local_state.value().at("cross_device_key_protocol_ready"), true);
  // Still the revision of the last save: neither the checkpoint nor the publish raised it.
  EXPECT_EQ(local_state.value().at("workspace").at("local_revision"), 3);
}

// The fixture's store, whose reads of the active master-key entries fail as a locked keyring's do
// while `locked` is set.
class LockableKeyStore final : public platform::CredentialStore {
 public:
  // The inner store is shared with the fixture, so entries written through either of them are seen
  // by both.
  explicit LockableKeyStore(std::shared_ptr<platform::InMemoryCredentialStore> inner) : inner_{std::move(inner)} {}
  // Looked at on each read, so a test can lock and unlock the store between two calls.
  bool locked = false;
  std::string_view kind_name() const override { return "lockable"; }

 private:
  platform::Result<std::optional<std::string>, platform::StoreError> read_entry(std::string_view service,
                                                                              std::string_view entry) override {
    // Only the active master-key entries fail. Everything else in the store stays readable, so the
    // session goes on working while the key does not. The result is an error and not an empty
    // optional, because an empty one would mean that the key does not exist.
    if (locked && entry.starts_with("document-master-current-")) {
      return platform::StoreError{platform::StoreErrorKind::locked, "钥匙串已锁定"};
    }
    return inner_->read(service, entry);
  }
  platform::Result<void, platform::StoreError> write_entry(std::string_view service, std::string_view entry,
                                                           std::string_view secret) override {
    // Writes and removals pass through even while `locked` is set; the tests here only need
    // failing reads.
    return inner_->write(service, entry, secret);
  }
  platform::Result<bool, platform::StoreError> remove_entry(std::string_view service, std::string_view entry) override {
    return inner_->remove(service, entry);
  }

  std::shared_ptr<platform::InMemoryCredentialStore> inner_;
};

// The same online fixture, with the lockable store placed between the application state and the
// fixture's own credentials.
class LockedKeyStoreTest : public DocumentCommandsTest {
 protected:
  void adjust_options(AppStateOptions& options) override {
    // The base goes first to keep its CA option; only the store is replaced after that.
    DocumentCommandsTest::adjust_options(options);
    options.credential_store = lockable_;
  }
  // This initialiser runs after the base classes are constructed and before SetUp(), so store_
  // must already be set at construction for the wrapper to have something to forward to.
  std::shared_ptr<LockableKeyStore> lockable_ = std::make_shared<LockableKeyStore>(store_);
};

// A keyring that cannot be read says nothing about the key: the overview's readiness is null, not
// false (which asks the user to set up a new key), and is true again once the store answers.
TEST_F(LockedKeyStoreTest, AnUnreadableKeyStoreLeavesTheKeyReadinessUnknown) {
  // The document is initialised while the store still answers, since that needs the master key.
  initialize();
  if (HasFatalFailure()) return;
  lockable_->locked = true;
  auto unknown = call("document_project_state", args());
  // A locked keyring affects one field only; the rest of the state is still delivered.
  ASSERT_TRUE(unknown.resolved) << unknown.json;
  EXPECT_TRUE(unknown.value().at("cross_device_key_protocol_ready").is_null()) << unknown.json;
  lockable_->locked = false;
  auto ready = call("document_project_state", args());
  ASSERT_TRUE(ready.resolved) << ready.json;
  EXPECT_EQ(ready.value().at("cross_device_key_protocol_ready"), true);
}

// The checkpoint's registration is answered with 401 once. The command must refresh the session,
// repeat the request with the same identifiers and report plain success to the caller.
TEST_F(DocumentCommandsTest, ARejectedSessionIsRefreshedOnceAndTheSameRegistrationSentAgain) {
  initialize();
  if (HasFatalFailure()) return;
  // One queued answer covers one request, so the repeated registration gets the fake's ordinary
  // answer.
  fake_.rest().enqueue({"POST", docs_->document_path("/versions")},
                       FakeAnswer::json(R"({"code":"SESSION_EXPIRED","message":"会话已过期"})", 401));
  session_->arm_refresh();
  const std::size_t refreshes = count("POST", "/api/v1/auth/refresh");
  // The positional form again; the last element declines the cloud upload, which is why no object
  // is put and the version is not available in the cloud.
  auto checkpoint = call("document_checkpoint_create", args(R"("request":[2,null,null,false])"));
  ASSERT_TRUE(checkpoint.resolved) << checkpoint.json;
  const auto sent = requests_to("POST", docs_->document_path("/versions"));
  // Both the rejected registration and its repeat are recorded, in the order they were sent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(count("POST", "/api/v1/auth/refresh"), refreshes + 1);
  const auto first = boost::json::parse(sent[0].body);
  const auto second = boost::json::parse(sent[1].body);
  // The version id and the idempotency key have to be drawn once, before the first attempt. New
  // ones for the repeat would make it a different registration, and a first attempt that had in
  // fact been stored would then leave two versions.
  EXPECT_EQ(first.at("version_id"), second.at("version_id"));
  EXPECT_EQ(first.at("idempotency_key"), second.at("idempotency_key"));
  // The tokens differ, so the repeat carried the refreshed one.
  EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));
  EXPECT_FALSE(second.as_object().contains("encrypted_object_hash")) << "no object without an upload";
  EXPECT_TRUE(docs_->puts().empty());
  EXPECT_EQ(checkpoint.value().at("cloud_available"), false);
}

TEST_F(DocumentCommandsTest, EditorTransferChecksItsTargetFirstAndStaleRevisionsAreTheServices) {
  initialize();
  if (HasFatalFailure()) return;
  const std::size_t before = document_requests();
  // The project id is invalid as well, yet the answer names the missing target: the target is
  // checked first.
  auto no_target = call("document_editor_transfer",
                        R"({"projectId":"xyz","request":{"expected_document_revision":1,"expected_editor_revision":1}})");
  EXPECT_EQ(code_of(no_target), "TARGET_DEVICE_REQUIRED");
  EXPECT_EQ(no_target.value().at("category"), "VALIDATION");
  // Here the target is readable as a UUID but nil, which is refused with a message of its own.
  auto nil_target = call("document_editor_transfer",
                         args(R"("request":[1,1,"00000000-0000-0000-0000-000000000000"])"));
  EXPECT_EQ(message_of(nil_target), "target_device_id 不能是 Nil UUID");
  // Neither refusal sent anything to the service.
  EXPECT_EQ(document_requests(), before);

  const auto stored = metadata();
  // After the initialisation the service is past revision 1 on both counters, so these
  // expectations are stale.
  auto stale = call("document_editor_acquire", args(R"("request":{"expected_document_revision":1,"expected_editor_revision":1})"));
  ASSERT_FALSE(stale.resolved);
  EXPECT_EQ(code_of(stale), "REVISION_CONFLICT");
  // The category SERVER shows that the conflict was found by the service and passed on; the device
  // does not compare revisions itself. It is not retryable, because repeating the same expected
  // revisions would fail again.
  EXPECT_EQ(stale.value().at("category"), "SERVER");
  EXPECT_EQ(stale.value().at("status"), 409);
  EXPECT_EQ(stale.value().at("retryable"), false);
  // A refused acquire leaves the stored record untouched.
  EXPECT_EQ(core::json::to_text(metadata()).value(), core::json::to_text(stored).value());

  // An upper-case project id goes out lower-case; the target is sent as a canonical UUID.
  const std::string target = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";
  std::string upper = project_.to_string();
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The target goes in upper-case and wrapped in braces, and comes out lower-case without them.
  auto moved = call("document_editor_transfer", R"({"projectId":")" + upper + R"(","request":{)" + revisions() +
                                                    R"(,"target_device_id":"{)" + target + R"(}"}})");
  ASSERT_TRUE(moved.resolved) << moved.json;
  const auto transfers = requests_to("POST", docs_->document_path("/editor/transfer"));
  // requests_to() compares the path exactly and the fake's path is lower-case, so finding the
  // request proves that the project id was normalised.
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(boost::json::parse(transfers[0].body).at("target_device_id"), "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  EXPECT_EQ(docs_->editor_device_id(), "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

  // revisions() is called afresh because the transfer changed the record. The lease belongs to the
  // other device by now, and the release still clears it.
  auto released = call("document_editor_release", args(R"("request":{)" + revisions() + "}"));
  ASSERT_TRUE(released.resolved) << released.json;
  EXPECT_TRUE(released.value().at("server").at("editor_device_id").is_null());
}

// The service grants the lease, but the device cannot write it down. The caller must get an error,
// since the local metadata would otherwise disagree with a reported success.
TEST_F(DocumentCommandsTest, ALeaseTheServiceGrantedIsNoSuccessWhenItCannotBeRecorded) {
  initialize();
  if (HasFatalFailure()) return;
  const auto metadata_path = state_->services()->document_service->project_directory(user_, project_) / "metadata.json";
  std::filesystem::remove(metadata_path);
  // A directory in the file's place makes the metadata write fail whatever the permissions of the
  // account running the test.
  std::filesystem::create_directory(metadata_path);
  const std::uint64_t lease = docs_->editor_revision();
  auto acquired = call("document_editor_acquire", args(R"("request":{)" + revisions() + "}"));
  ASSERT_FALSE(acquired.resolved) << acquired.json;
  EXPECT_EQ(code_of(acquired), "LOCAL_IO_ERROR");
  // DESKTOP marks a failure on this device, in contrast to the SERVER category of a conflict.
  EXPECT_EQ(acquired.value().at("category"), "DESKTOP");
  // The lease is not rolled back, so another attempt has to expect the raised editor revision.
  EXPECT_EQ(docs_->editor_revision(), lease + 1) << "the service's change stays";
}

TEST_F(DocumentCommandsTest, PortalPasswordsAreCheckedBeforeAnythingIsSentAndLeftOutWhenAbsent) {
  initialize();
  if (HasFatalFailure()) return;
  std::string cjk128;
  // The character takes three bytes in UTF-8, so the accepted text of 128 characters is 384 bytes
  // long. This shows that the limit counts characters and not bytes; with one more character, 129,
  // it is refused.
  for (int i = 0; i < 128; ++i) cjk128 += "密";
  // " 1234 " has four digits and two blanks, six characters in all, so it passes only because
  // blanks count. An empty text is refused as too short, while null and an absent member both mean
  // that no password is given.
  const struct {
    std::string password_json;  // empty: the member is absent
    bool accepted;
  } cases[] = {
      {R"("12345")", false}, {R"("")", false}, {"\"" + cjk128 + "密\"", false},
      {R"(" 1234 ")", true},  {"\"" + cjk128 + "\"", true}, {"", true}, {"null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password_json);
    const std::size_t sent = docs_->portal_updates().size();
    // Empty text adds no member at all and "null" adds one holding null, so both ways of giving no
    // password are tried.
    const std::string password = c.password_json.empty() ? "" : R"(,"access_password":)" + c.password_json;
    auto reply = call("document_portal_update", args(R"("request":{)" + revisions() + password + "}"));
    if (!c.accepted) {
      ASSERT_FALSE(reply.resolved);
      EXPECT_EQ(message_of(reply), "Portal 访问口令长度必须在 6 到 128 个字符之间");
      // An error must not repeat the password that was typed; the first case would show it here.
      EXPECT_EQ(reply.json.find("12345"), std::string::npos);
      // An unchanged count means that the length was checked before anything was sent.
      EXPECT_EQ(docs_->portal_updates().size(), sent);
      continue;
    }
    ASSERT_TRUE(reply.resolved) << reply.json;
    ASSERT_EQ(docs_->portal_updates().size(), sent + 1);
    const auto body = docs_->portal_updates().back();
    const bool has_password = !c.password_json.empty() && c.password_json != "null";
    // Two members are the expected revisions, and the third is the password. A null password is
    // dropped from the body and not sent as null.
    EXPECT_EQ(body.size(), has_password ? 3u : 2u) << boost::json::serialize(body);
    if (c.password_json == R"(" 1234 ")") {
      // The blanks stay, unlike those around a checkpoint's label: trimming would change the
      // password and leave four characters.
      EXPECT_EQ(body.at("access_password"), " 1234 ");
    }
    // The blank after the digits keeps the search from matching a 1234 inside some other number.
    EXPECT_EQ(reply.json.find("1234 "), std::string::npos) << "the answer never echoes the password";
    EXPECT_EQ(metadata().local_portal_revision, docs_->portal_revision());
  }
  // By position: the document revision, the editor revision, portal_enabled,
  // access_password_enabled and the password, which is null here and therefore not sent.
  auto off = call("document_portal_update", args(R"("request":[)" + std::to_string(docs_->document_revision()) + "," +
                                                 std::to_string(docs_->editor_revision()) + ",false,true,null]"));
  ASSERT_TRUE(off.resolved) << off.json;
  EXPECT_EQ(off.value().at("server").at("portal_enabled"), false);
  // The body holds the document revision from before the update, and the update raised it by one.
  // A request sent at 7 leaves the fake at 8, and 8 - 1 gives 7 again. A portal change leaves the
  // editor revision alone, so that one is compared as it stands.
  EXPECT_EQ(boost::json::serialize(docs_->portal_updates().back()),
            R"({"expected_document_revision":)" + std::to_string(docs_->document_revision() - 1) +
                R"(,"expected_editor_revision":)" + std::to_string(docs_->editor_revision()) +
                R"(,"portal_enabled":false,"access_password_enabled":true})");
}

// Binary mode keeps the bytes free of newline translation. A file that cannot be opened reads as
// empty text, so callers that need the file to exist must check for that.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The service is asked to initialise before the local key is needed. A missing key therefore fails
// the command after the service has its document, and the device must not keep half of the local
// files.
TEST_F(DocumentCommandsTest, WithoutAMasterKeyTheServiceKeepsItsDocumentAndNoLocalFileIsWritten) {
  namespace keyring = core::document_keyring;
  const auto storage = state_->services()->document_keyring->storage();
  // Undoes the key that SetUp() stored; the rest of the signed-in state stays.
  ASSERT_TRUE(keyring::delete_credential(storage, keyring::current_master_key_credential_name(storage, user_)));
  docs_->set_uninitialized();
  auto reply = call("document_initialize", args(R"("request":{"sync_enabled":false,"sync_interval_seconds":180})"));
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(code_of(reply), "DOCUMENT_MASTER_KEY_MISSING");
  EXPECT_EQ(reply.value().at("category"), "API_DOCUMENT");
  // The initialisation reached the service although the command failed.
  EXPECT_EQ(docs_->initializations().size(), 1u);
  const auto directory = state_->services()->document_service->project_directory(user_, project_);
  // Both files are checked, because either one alone would look like a partly initialised project.
  EXPECT_FALSE(std::filesystem::exists(directory / "workspace.vxedoc"));
  EXPECT_FALSE(std::filesystem::exists(directory / "metadata.json"));
}

TEST_F(DocumentCommandsTest, ARefusedSaveLeavesBothFilesAsTheyWere) {
  initialize();
  if (HasFatalFailure()) return;
  const auto directory = state_->services()->document_service->project_directory(user_, project_);
  const std::string workspace = file_bytes(directory / "workspace.vxedoc");
  const std::string stored = file_bytes(directory / "metadata.json");
  // Guards the comparisons below: two missing files would also compare as equal.
  ASSERT_FALSE(workspace.empty());
  const std::size_t reports = docs_->device_reports().size();
  // The second case has groups but no schemas, and an absent list is reported like one of the
  // wrong kind. The third has a nil project id along with bare content, and the project id is the
  // one reported.
  const struct {
    std::string payload;
    const char* message;
  } cases[] = {
      {args(R"("request":{"content":[]})"), "文档工作区根节点必须是对象"},
      {args(R"("request":{"content":{"groups":[]}})"), "文档工作区 schemas 字段必须是数组"},
      {R"({"projectId":"00000000-0000-0000-0000-000000000000","request":{"content":{}}})", "project_id 不能是 Nil UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto reply = call("document_workspace_save", c.payload);
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(message_of(reply), c.message);
    // Raw bytes are compared, so a rewrite that only encodes the same content differently shows as
    // well.
    EXPECT_EQ(file_bytes(directory / "workspace.vxedoc"), workspace);
    EXPECT_EQ(file_bytes(directory / "metadata.json"), stored);
  }
  EXPECT_EQ(docs_->device_reports().size(), reports) << "no report after a refused save";
}

// Follows the project state through its sources: refused while nothing is stored, fetched and
// stored while online, read from the stored record while offline, and an error when the service
// fails while online.
TEST_F(DocumentCommandsTest, OfflineTheStateIsTheRecordStoredWhileOnline) {
  // The session stays; only the working mode drops out of online.
  const auto go_offline = [&] {
    // auth_state() is copied, changed in its mode alone and set again, so the identity that the
    // local reads need is kept.
    auto status = state_->auth_state();
    status.mode = std::string(core::auth::working_mode::kExpired);
    state_->set_session_status(status);
    ASSERT_FALSE(state_->is_online_mode());
  };
  const auto go_back_online = [&] {
    auto status = state_->auth_state();
    status.mode = std::string(core::auth::working_mode::kOnline);
    state_->set_session_status(status);
  };
  // Nothing has been fetched for this project yet, so there is no stored record to fall back on.
  go_offline();
  auto untrusted = call("document_project_state", args());
  ASSERT_FALSE(untrusted.resolved);
  EXPECT_EQ(message_of(untrusted), "当前设备没有该项目的可信文档状态，请联网初始化或同步一次");
  go_back_online();

  // Online the record is fetched and stored, with no workspace file yet.
  auto online = call("document_project_state", args());
  ASSERT_TRUE(online.resolved) << online.json;
  EXPECT_TRUE(online.value().at("workspace").is_null());
  const auto record = online.value().at("server");
  EXPECT_EQ(record.at("document_revision"), 3);

  // A portal change stores its answer; the overview after it stores nothing, so offline reads that answer.
  auto portal = call("document_portal_update", args(R"("request":{)" + revisions() + "}"));
  // The request carries only the expected revisions, and the answer is stored even so.
  ASSERT_TRUE(portal.resolved) << portal.json;
  const auto stored = metadata();
  EXPECT_EQ(stored.server->portal_revision, docs_->portal_revision());
  ASSERT_TRUE(call("document_project_overview", args()).resolved);
  EXPECT_EQ(core::json::to_text(metadata()).value(), core::json::to_text(stored).value());
  go_offline();
  auto offline = call("document_project_state", args());
  ASSERT_TRUE(offline.resolved) << offline.json;
  // The offline answer is compared with the stored record as a whole, not just by its revision.
  EXPECT_EQ(offline.value().at("server"), core::json::to_value(*stored.server).value());
  EXPECT_TRUE(offline.value().at("workspace").is_null());
  // The overview shows the service's own record, so it is refused offline even though a stored
  // record exists.
  EXPECT_EQ(code_of(call("document_project_overview", args())), "ONLINE_AUTHENTICATION_REQUIRED");
  go_back_online();

  // Online with the service unreachable there is no fall-back to the local state.
  fake_.rest().enqueue({"GET", docs_->document_path()}, FakeAnswer::json(R"({"code":"UNAVAILABLE","message":"维护中"})", 503));
  // The mode is online, so the 503 is reported as it came. Falling back would present an old
  // record as the current one.
  auto unavailable = call("document_project_state", args());
  ASSERT_FALSE(unavailable.resolved);
  EXPECT_EQ(code_of(unavailable), "UNAVAILABLE");
  // An unavailable service may answer later, so this is retryable, unlike a revision conflict.
  EXPECT_EQ(unavailable.value().at("retryable"), true);
}

TEST_F(DocumentCommandsTest, DeviceStatesArePassedOnAsTheServiceListsThem) {
  auto empty = call("document_device_states", args());
  ASSERT_TRUE(empty.resolved) << empty.json;
  // The raw text is compared, which also fixes the member order and an empty list, not null, when
  // no device has reported.
  EXPECT_EQ(empty.json, R"({"document_revision":3,"editor_revision":5,"items":[]})");
  initialize();
  if (HasFatalFailure()) return;
  // The inner load runs first and its content is saved unchanged. Such a save still counts: it
  // raises the local revision from 1 to 2 and sends the report listed below.
  auto saved = call("document_workspace_save",
                    args(R"("request":{"content":)" +
                         boost::json::serialize(call("document_workspace_load", args()).value().at("content")) + "}"));
  ASSERT_TRUE(saved.resolved) << saved.json;
  auto listed = call("document_device_states", args());
  ASSERT_TRUE(listed.resolved) << listed.json;
  const auto list = listed.value();
  const auto& items = list.at("items").as_array();
  ASSERT_EQ(items.size(), 1u);
  // The service does not know the device behind this report. The entry is passed on with its null
  // name, not dropped or filled in.
  EXPECT_EQ(items[0].at("device_exists"), false);
  EXPECT_TRUE(items[0].at("device_name").is_null());
  EXPECT_EQ(items[0].at("local_revision"), 2);
}

TEST_F(DocumentCommandsTest, LoadsWaitWhileTheGateIsHeldExclusively) {
  auto exclusive = state_->services()->document_gate->try_lock();
  // Without the exclusive hold the rest of the test would prove nothing, so this is fatal.
  ASSERT_TRUE(exclusive);
  // invoke() starts the command and returns at once with a handle for desktop_.reply(); a blocking
  // call would never come back while this test holds the gate.
  const auto load = desktop_.invoke("document_workspace_load", args());
  // Opening the portal does not take the gate. Its reply shows that the event loop has been
  // running, so the missing reply of the load, which was started earlier, means that the load is
  // waiting and not merely unprocessed.
  const auto open = desktop_.invoke("document_portal_open", args());
  run_until([&] { return desktop_.reply(open).has_value(); });
  EXPECT_FALSE(desktop_.reply(load)) << "the load waits for the exclusive holder";
  // Gives up the exclusive hold, after which the load can finish.
  exclusive.reset();
  run_until([&] { return desktop_.reply(load).has_value(); });
  const auto view = desktop_.reply(load)->value();
  // A project without a workspace file loads as a clean one at revision 0, and loading does not
  // create the file.
  EXPECT_EQ(view.at("local_revision"), 0);
  EXPECT_EQ(view.at("dirty"), false);
  EXPECT_FALSE(std::filesystem::exists(state_->services()->document_service->workspace_file_path(user_, project_)));
}

// The project with one domain of `host`, in the tree the fake answers, fetched into the cache.
std::string portal_tree_json(const core::Uuid& project_id, const std::string& device_id,
                             const std::string& installation_id, const std::string& host) {
  namespace pt = core::project_tree;
  // Times are offsets in seconds from one fixed moment, so the tree is the same on each run.
  const auto at = [](std::int64_t s) { return core::Timestamp::from_unix(1'700'000'000 + s); };
  pt::ProjectDomain domain;
  domain.id = core::Uuid::parse("0193a4b0-0000-7000-8000-0000000000d1").value();
  domain.domain_type = 1;
  domain.hostname = host;
  domain.status = pt::kDomainStatusUsable;
  domain.is_primary = true;
  domain.upstream_host_mode = pt::kHostModePublic;
  domain.created_at = at(0);
  domain.updated_at = at(1);
  pt::Project project;
  project.id = project_id;
  project.name = project.slug = "orders";
  project.enabled = true;
  project.status = 1;
  project.domains = {domain};
  project.activation = pt::ProjectActivation{std::nullopt, 3, 3, std::nullopt, at(6), std::nullopt, std::nullopt};
  project.created_at = at(0);
  project.updated_at = at(1);
  pt::ProjectTree tree;
  tree.config_revision = 8;
  tree.project_host_suffix = "vuru.example";
  // The listed device carries the session's own ids, so the tree contains the device that asks for
  // it.
  tree.devices = {pt::ProjectTreeDevice{core::Uuid::parse(device_id).value(), core::Uuid::parse(installation_id).value(),
                                        "dev", 1, true, true, std::nullopt}};
  tree.projects = {project};
  // The application's own serializer writes the tree, so its shape follows the types when they
  // change.
  return core::json::to_text(tree).value();
}

TEST_F(DocumentCommandsTest, PortalOpenHandsOnlyTheCheckedAddressToTheOpener) {
  fake_.rest().answer({"GET", "/api/v1/project-tree"},
                      FakeAnswer::json(portal_tree_json(project_, session_->device_id(), session_->installation_id(),
                                                        "Docs.Example.com")));
  // The portal's address comes from the cached tree, so the new answer has to be fetched with a
  // refresh before the portal is opened.
  auto refreshed = call("project_tree_get", R"({"refresh":true})");
  ASSERT_TRUE(refreshed.resolved) << refreshed.json;
  // No gate: it opens while a clean-up holds the gate.
  auto exclusive = state_->services()->document_gate->try_lock();
  ASSERT_TRUE(exclusive);
  auto opened = call("document_portal_open", args());
  ASSERT_TRUE(opened.resolved) << opened.json;
  EXPECT_EQ(opened.json, "null");
  // The host is put in lower case, and exactly one address has reached the opener.
  EXPECT_EQ(desktop_.opened_urls, (std::vector<std::string>{"https://docs.example.com/_vexlin-doc"}));

  // A nil id can be read as a UUID, so it gets as far as the lookup in the tree and is reported as
  // not found, whereas the workspace save refuses nil outright.
  auto unknown = call("document_portal_open", R"({"projectId":"00000000-0000-0000-0000-000000000000"})");
  EXPECT_EQ(code_of(unknown), "DOCUMENT_PORTAL_PROJECT_NOT_FOUND");
  EXPECT_EQ(unknown.value().at("status"), 404);
  // This one fails while the arguments are read, so the rejection is a plain text without a code.
  auto not_uuid = call("document_portal_open", R"({"projectId":"abc"})");
  EXPECT_TRUE(not_uuid.value().is_string()) << "read as a UUID by the argument reader";

  // The opener's own reason is appended to the command's message.
  desktop_.open_failure = "no browser";
  auto failed = call("document_portal_open", args());
  EXPECT_EQ(code_of(failed), "DOCUMENT_PORTAL_OPEN_FAILED");
  EXPECT_EQ(message_of(failed), "无法打开系统浏览器：no browser");
  desktop_.open_failure.reset();

  fake_.rest().answer({"GET", "/api/v1/project-tree"},
                      FakeAnswer::json(portal_tree_json(project_, session_->device_id(), session_->installation_id(),
                                                        "docs.example.com:8443")));
  // The tree itself refuses such a host name; were one cached, the address check refuses it.
  if (call("project_tree_get", R"({"refresh":true})").resolved) {
    auto hostile = call("document_portal_open", args());
    EXPECT_FALSE(hostile.resolved);
  }
  // Still the one address from the first call: the failed attempt and the host with a port added
  // none.
  EXPECT_EQ(desktop_.opened_urls.size(), 1u) << "nothing opened for a hostile host";
}

// The project commands over a document context alone: what they refuse before any service.
using DocumentCommandsOfflineTest = DocumentContextTest;

// `more` is appended directly after the project id, so it brings its own leading comma, unlike the
// text given to args().
struct EntryCase {
  const char* name;
  const char* more;
  const char* code;            // offline and signed out
  const char* signed_in_code;  // online and signed in: the next check in line
};

// The first eight commands need the service and stop at the online guard. The last three also work
// on local data, so offline they get past that guard and stop at the missing session instead.
constexpr EntryCase kEntryCases[] = {
    {"document_project_overview", "", "ONLINE_AUTHENTICATION_REQUIRED", "INVALID_UUID"},
    {"document_device_states", "", "ONLINE_AUTHENTICATION_REQUIRED", "INVALID_UUID"},
    {"document_versions_list", R"(,"limit":5)", "ONLINE_AUTHENTICATION_REQUIRED", "INVALID_UUID"},
    {"document_initialize", R"(,"request":[true,300])", "ONLINE_AUTHENTICATION_REQUIRED", "INVALID_UUID"},
    // A transfer checks its target before the project.
    {"document_editor_transfer", R"(,"request":[1,2,null])", "ONLINE_AUTHENTICATION_REQUIRED", "TARGET_DEVICE_REQUIRED"},
    {"document_checkpoint_create", R"(,"request":[1,null,null,true])", "ONLINE_AUTHENTICATION_REQUIRED", "INVALID_UUID"},
    // The project comes before the password's length.
    {"document_portal_update", R"(,"request":[1,2,null,null,"12"])", "ONLINE_AUTHENTICATION_REQUIRED", "INVALID_UUID"},
    {"document_publish", R"(,"versionId":"xyz")", "ONLINE_AUTHENTICATION_REQUIRED", "INVALID_UUID"},
    {"document_project_state", "", "AUTHENTICATION_FAILED", "INVALID_UUID"},
    {"document_workspace_load", "", "AUTHENTICATION_FAILED", "INVALID_UUID"},
    {"document_workspace_save", R"(,"request":{"content":null})", "AUTHENTICATION_FAILED", "INVALID_UUID"},
};

// The project id is invalid in each call, so the code that comes back tells which check ran first.
TEST_F(DocumentCommandsOfflineTest, TheGuardAndTheSessionComeBeforeTheProjectId) {
  for (const auto& c : kEntryCases) {
    SCOPED_TRACE(c.name);
    auto reply = call(c.name, std::string(R"({"projectId":"xyz")") + c.more + "}");
    ASSERT_FALSE(reply.resolved);
    const auto error = reply.value();
    // An error object shows that the arguments were readable and that the command itself refused.
    ASSERT_TRUE(error.is_object()) << reply.json;
    EXPECT_EQ(error.at("code"), c.code);
    if (std::string_view(c.code) == "ONLINE_AUTHENTICATION_REQUIRED") {
      EXPECT_EQ(error.at("message"), "该文档操作需要连接 Server");
      EXPECT_EQ(error.at("retryable"), true);
    }
  }
  // An argument that cannot be read is the shell's text, before any guard.
  auto unread = call("document_versions_list", R"({"projectId":"xyz","limit":-1})");
  // A rejection by the argument reader is a string, which sets it apart from the command's error
  // objects.
  EXPECT_TRUE(unread.value().is_string()) << unread.json;
  auto no_request = call("document_workspace_save", R"({"projectId":"xyz"})");
  EXPECT_TRUE(no_request.value().is_string()) << no_request.json;
  // Checked once after all the calls, so a single refused entry that kept its hold on the gate
  // would show here.
  expect_gate_free();
}

TEST_F(DocumentCommandsOfflineTest, OnlineAndSignedInTheProjectIdIsCheckedBeforeAnyService) {
  // With the mode and the identity set, both earlier checks pass and the next one in line answers.
  // The context's services are empty, so a command that went on to use one would not return the
  // expected code.
  online_ = true;
  identity_.emplace(core::Uuid::parse("0190a1b2-0000-7000-8000-00000000e001").value(),
                    core::Uuid::parse("0190a1b2-0000-7000-8000-00000000e002").value());
  for (const auto& c : kEntryCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(call(c.name, std::string(R"({"projectId":"xyz")") + c.more + "}")), c.signed_in_code);
  }
  expect_gate_free();
}

// Without registered contexts a command must be refused with a message, whichever way it is
// dispatched, and must not reach the opener.
TEST(DocumentCommandsUnregistered, EveryKindOfEntryIsRefusedUntilTheShellRegistersTheContexts) {
  vuru::testing::DesktopDriver desktop;
  // Inline, inline with the opener, a task, and a task with the opener.
  for (const char* name : {"content_workspace_get", "content_workspace_open_root", "document_export",
                           "document_portal_open", "content_workspace_open_project"}) {
    SCOPED_TRACE(name);
    // The project id is not a UUID, yet the answer is about the missing state, so the state is
    // looked up before the arguments are read.
    const auto reply = desktop.call(name, R"({"projectId":"xyz"})");
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value(), boost::json::value("state not managed for field `state` on command `" + std::string(name) +
                                                "`; register the state with the shell before this command is used"));
  }
  EXPECT_TRUE(desktop.opened_urls.empty());
  EXPECT_TRUE(desktop.opened_directories.empty());
}

TEST(DocumentPortalAddressTest, OnlyAServingDomainWhoseHostStaysTheHostIsOpened) {
  using core::project_tree::ProjectDomain;
  // Status 2 is the one that serves in these cases; domains with 1 or 3 are passed over.
  auto domain = [](std::string host, bool primary, std::uint32_t status) {
    ProjectDomain d;
    d.hostname = std::move(host);
    d.is_primary = primary;
    d.status = status;
    return d;
  };
  // The primary domain wins although it is listed second, and its host is put in lower case.
  auto address = commands::document_commands::portal_address(
      {domain("first.example.com", false, 2), domain("Docs.Example.com", true, 2)});
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "https://docs.example.com/_vexlin-doc");
  // A primary that is not serving gives way to a serving domain that is not primary.
  address = commands::document_commands::portal_address(
      {domain("paused.example.com", true, 3), domain("serving.example.com", false, 2)});
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "https://serving.example.com/_vexlin-doc");
  // With no serving domain there is an error and no address, even though a primary exists.
  EXPECT_EQ(commands::document_commands::portal_address({domain("a.example.com", true, 1)}).error().code,
            "DOCUMENT_PORTAL_DOMAIN_UNAVAILABLE");

  const struct {
    const char* host;
    const char* code;
  } hostile[] = {
      {"docs.example.com:8443", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"docs.example.com/evil", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"docs.example.com?x=1", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"docs.example.com#top", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"user@evil.example", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"evil.example\\docs.example.com", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"bücher.example", "DOCUMENT_PORTAL_URL_REJECTED"},
      {"docs example.com", "DOCUMENT_PORTAL_URL_INVALID"},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.host);
    auto refused = commands::document_commands::portal_address({domain(c.host, true, 2)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().category, "API_DOCUMENT");
    EXPECT_FALSE(refused.error().details);
  }
}

}  // namespace
}  // namespace vuru::desktop::test
