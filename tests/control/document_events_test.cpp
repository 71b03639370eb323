/*
 * Sends document messages down a fake tunnel to a running control client and checks what comes of
 * them: calls on the document service, published events and, for a sync request, a reply on the
 * same stream. Small builders make the messages, while a fake service returns preset answers and
 * records its calls. Each test starts the harness and waits for the hello or the "ready" event
 * before it sends or inspects anything. It then waits for the reply or for the event of its last
 * message, because the client works while the test goes on and earlier counts would race with it.
 */
#include "core/control/control_stream.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/control/control_harness.hpp"

namespace vuru::core::control {
namespace {

using test::ControlHarness;
using test::FakeTunnel;
using test::pb::ServerControlMessage;

constexpr std::string_view kProject = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::string_view kDocument = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr std::string_view kRequest = "0e3a6c2b-1f4d-4a5b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kVersion = "c9a646d3-9c61-4cb7-bfcd-ee2522c8f633";

// Both constructor arguments are full results, so a test can preset an error as easily as a value.
// Editor updates succeed and are recorded, portal updates fail on every call, and sync requests
// are recorded and then answered with the preset upload.
class FakeDocuments final : public DocumentService {
 public:
  explicit FakeDocuments(CoreResult<bool> holds_key, CoreResult<Uuid> upload) : holds_key_{holds_key}, upload_{std::move(upload)} {}

  asio::awaitable<void> evict_project_cache(const Uuid&, const Uuid&) override { co_return; }
  asio::awaitable<CoreResult<bool>> holds_active_master_key(const Uuid&) override { co_return holds_key_; }
  asio::awaitable<CoreResult<void>> apply_editor_changed(const DocumentEditorChange& change) override {
    // Held until co_return leaves the body. Don't add a co_await under it: the coroutine could
    // resume on another thread, and a std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock{mutex_};
    editor_changes.push_back(change);
    co_return CoreResult<void>{};
  }
  asio::awaitable<CoreResult<void>> apply_portal_state_changed(const DocumentPortalChange&) override {
    // The fixed failure lets a test send a portal change and check that the session outlives a
    // failed update.
    co_return CoreError::api_document("PORTAL_FAILED", "门户状态无法保存");
  }
  asio::awaitable<CoreResult<Uuid>> sync_to_requester(const DocumentSyncRequest& request) override {
    {
      // The request is stored before the upload result is returned. The reply is built from that
      // result, so a test that has seen the reply also finds the entry here.
      std::lock_guard lock{mutex_};
      sync_requests.push_back(request);
    }
    co_return upload_;
  }

  std::size_t sync_count() const {
    std::lock_guard lock{mutex_};
    return sync_requests.size();
  }
  std::vector<DocumentEditorChange> editor_changes_copy() const {
    std::lock_guard lock{mutex_};
    return editor_changes;
  }

  // Guards the two lists below; mutable because the const readers lock it too. The preset answers
  // need no lock, as nothing writes them after construction.
  mutable std::mutex mutex_;
  std::vector<DocumentEditorChange> editor_changes;
  std::vector<DocumentSyncRequest> sync_requests;

 private:
  CoreResult<bool> holds_key_;
  CoreResult<Uuid> upload_;
};

ServerControlMessage sync_requested(std::string_view request_id) {
  ServerControlMessage m;
  auto* r = m.mutable_document_sync_requested();
  r->set_request_id(std::string(request_id));
  r->set_project_id(std::string(kProject));
  r->set_document_id(std::string(kDocument));
  r->set_requested_by_device_id("d-2");
  r->set_workspace_hash("hash-1");
  r->set_local_revision(9);
  r->set_expires_at_ms(1'700'000'000'000);
  return m;
}

// The project id is taken as raw text so that a test can pass one that does not parse, such as
// "not-a-uuid".
ServerControlMessage editor_changed(std::string_view project_id, std::string_view editor) {
  ServerControlMessage m;
  auto* e = m.mutable_document_editor_changed();
  e->set_project_id(std::string(project_id));
  e->set_document_id(std::string(kDocument));
  e->set_editor_device_id(std::string(editor));
  e->set_editor_revision(4);
  e->set_document_revision(5);
  return m;
}

ServerControlMessage portal_changed() {
  ServerControlMessage m;
  auto* p = m.mutable_document_portal_state_changed();
  p->set_project_id(std::string(kProject));
  p->set_document_id(std::string(kDocument));
  p->set_portal_enabled(true);
  p->set_portal_revision(2);
  p->set_document_revision(5);
  return m;
}

// Call it only after wait_hello(0): at(0) throws while the stream has received nothing. If the
// first message were of another kind, the protobuf getter would give a default hello and the list
// would be empty.
std::vector<int> capabilities_sent(const ControlHarness& h) {
  const auto log = h.tunnel.stream(0);
  // `caps` refers into `log`, which therefore has to stay a named local until the values are
  // copied out.
  const auto& caps = log.received.at(0).client_hello().capabilities();
  return {caps.begin(), caps.end()};
}

TEST(DocumentEventsTest, CapabilitiesFollowTheDocumentService) {
  struct Case {
    const char* name;
    std::shared_ptr<DocumentService> documents;
    std::vector<int> capabilities;
  };
  // Against the first row, having a service adds 6, and 7 is added only when the key query answers
  // true. An error counts like false: the locked key store costs capability 7 but the hello is
  // still sent.
  const std::vector<Case> cases = {
      {"no document service", nullptr, {1, 2, 3, 4, 5, 8, 9}},
      {"documents without the master key", std::make_shared<FakeDocuments>(false, Uuid{}), {1, 2, 3, 4, 5, 6, 8, 9}},
      {"documents with the master key", std::make_shared<FakeDocuments>(true, Uuid{}), {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"documents whose key store is locked",
       std::make_shared<FakeDocuments>(CoreError::secure_storage("钥匙串已锁定"), Uuid{}), {1, 2, 3, 4, 5, 6, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h{FakeTunnel::Transport::plaintext, test::fast_options(), true, c.documents};
    h.start();
    ASSERT_TRUE(h.wait_hello(0));
    // Vector equality makes the order part of the check, so the capabilities have to be sent in
    // ascending order.
    EXPECT_EQ(capabilities_sent(h), c.capabilities);
  }
}

TEST(DocumentEventsTest, SyncRequestIsAnsweredOnTheControlStream) {
  struct Case {
    const char* name;
    CoreResult<Uuid> upload;
    bool success;
    std::string version;
    std::string error_code;
  };
  // Only a document error passes its own code to the server. The protocol error "x" is replaced by
  // API_DOCUMENT_SOURCE_SYNC_FAILED, and a failed upload carries no version id.
  const std::vector<Case> cases = {
      {"uploaded", Uuid::parse(kVersion).value(), true, std::string(kVersion), ""},
      {"a document error keeps its code",
       CoreError::api_document("API_DOCUMENT_WORKSPACE_CHANGED", "源设备文档工作区已经变化，请重新发起同步"), false, "",
       "API_DOCUMENT_WORKSPACE_CHANGED"},
      {"any other error gets the generic code", CoreError::protocol("x"), false, "", "API_DOCUMENT_SOURCE_SYNC_FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto documents = std::make_shared<FakeDocuments>(false, c.upload);
    ControlHarness h{FakeTunnel::Transport::plaintext, test::fast_options(), true, documents};
    h.start();
    ASSERT_TRUE(h.wait_event_count("ready", 1));
    ASSERT_TRUE(h.tunnel.send(sync_requested(kRequest)));
    // The reply shares the stream with the client's other messages, the hello first among them, so
    // it is searched for by kind and not by position.
    ASSERT_TRUE(h.tunnel.wait_for([](const auto& logs) {
      for (const auto& m : logs[0].received) {
        if (m.has_document_sync_result()) return true;
      }
      return false;
    }));
    test::pb::DocumentSyncResult result;
    for (const auto& m : h.tunnel.stream(0).received) {
      if (m.has_document_sync_result()) result = m.document_sync_result();
    }
    EXPECT_EQ(result.request_id(), kRequest);
    EXPECT_EQ(result.success(), c.success);
    EXPECT_EQ(result.result_version_id(), c.version);
    EXPECT_EQ(result.error_code(), c.error_code);

    ASSERT_EQ(documents->sync_count(), 1u);
    const auto request = documents->sync_requests[0];
    // The user and the device are those of the session's own identity; the message names only the
    // requesting device, "d-2".
    EXPECT_EQ(request.user_id, h.session->identity().user_id);
    EXPECT_EQ(request.device_id, h.session->identity().device_id);
    EXPECT_EQ(request.workspace_hash, "hash-1");
    EXPECT_EQ(request.local_revision, 9u);
    EXPECT_EQ(test::count_type(h.events->items(), "document_sync_requested"), 1u);
  }
}

// Four messages go out in a row. The sync request has a nil id and the first editor change an
// unparsable project id, so neither may reach the service; the second editor change is valid and
// must; the portal change reaches a service call that fails.
TEST(DocumentEventsTest, InvalidIdsAreSkippedButTheEventsStillGoOut) {
  auto documents = std::make_shared<FakeDocuments>(false, Uuid{});
  ControlHarness h{FakeTunnel::Transport::plaintext, test::fast_options(), true, documents};
  h.start();
  ASSERT_TRUE(h.wait_event_count("ready", 1));
  ASSERT_TRUE(h.tunnel.send(sync_requested("00000000-0000-0000-0000-000000000000")));
  ASSERT_TRUE(h.tunnel.send(editor_changed("not-a-uuid", "")));
  ASSERT_TRUE(h.tunnel.send(editor_changed(kProject, "")));
  ASSERT_TRUE(h.tunnel.send(portal_changed()));
  // The portal change was sent last, so its event stands for the three messages before it having
  // been handled. Waiting for an earlier event would let the counts below run too soon.
  ASSERT_TRUE(h.wait_event_count("document_portal_state_changed", 1));

  const auto events = h.events->items();
  EXPECT_EQ(test::count_type(events, "document_sync_requested"), 1u);
  // Both editor changes are published though only one is stored: checking the ids gates the
  // service call, not the event.
  EXPECT_EQ(test::count_type(events, "document_editor_changed"), 2u);
  EXPECT_EQ(documents->sync_count(), 0u) << "a nil request id starts no upload";
  const auto changes = documents->editor_changes_copy();
  ASSERT_EQ(changes.size(), 1u) << "an unparsable project id updates nothing";
  EXPECT_FALSE(changes[0].editor_device_id.has_value());
  EXPECT_EQ(changes[0].editor_revision, 4u);
  // A failing metadata update is logged; the session goes on.
  EXPECT_EQ(test::count_type(events, "disconnected"), 0u);
  EXPECT_TRUE(h.stop());
}

// Editor and portal changes are published even with no service to store them, while a sync
// request, which nobody could answer, leaves no event.
TEST(DocumentEventsTest, WithoutTheServiceOnlyTheSyncRequestIsSilent) {
  ControlHarness h;
  h.start();
  ASSERT_TRUE(h.wait_event_count("ready", 1));
  ASSERT_TRUE(h.tunnel.send(sync_requested(kRequest)));
  ASSERT_TRUE(h.tunnel.send(editor_changed(kProject, "d-9")));
  ASSERT_TRUE(h.tunnel.send(portal_changed()));
  ASSERT_TRUE(h.wait_event_count("document_portal_state_changed", 1));
  const auto events = h.events->items();
  EXPECT_EQ(test::count_type(events, "document_sync_requested"), 0u);
  // The portal event is the last one and the editor event comes just before it, hence size() - 2.
  // An event published between or after them would shift this index.
  const auto* editor = events[events.size() - 2].get_if<event::DocumentEditorChanged>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->editor_device_id, "d-9");
  EXPECT_TRUE(h.stop());
}

}  // namespace
}  // namespace vuru::core::control
