// A source-device sync over the fake tunnel's control stream, answered by the real document
// service against the fake document service: id forms, the exact hash comparison, a failed object
// transfer, a repeated and an expired request, and a sync that the agent's stop ends.

#include "core/api_document/agent_documents.hpp"

#include <gtest/gtest.h>

#include <future>

#include "tests/api_document/document_flow_fixture.hpp"
#include "tests/control/control_harness.hpp"

namespace vuru::core::api_document::test {
namespace {

using vuru::test::ControlHarness;
using vuru::test::FakeAnswer;
using vuru::test::FakeTunnel;

constexpr std::int64_t kSyncNowMs = 1'800'000'000'000;
constexpr std::string_view kSyncRequest = "0e3a6c2b-1f4d-4a5b-8c7d-9e0f1a2b3c4d";

// The harness signs the control stream in as its own account; the syncs act for the fixture's.
class AsFixtureAccount final : public control::DocumentService {
 public:
  AsFixtureAccount(std::shared_ptr<control::DocumentService> inner, Uuid user, Uuid device)
      : inner_(std::move(inner)), user_(user), device_(device) {}
  boost::asio::awaitable<void> evict_project_cache(const Uuid&, const Uuid& p) override {
    co_await inner_->evict_project_cache(user_, p);
  }
  boost::asio::awaitable<CoreResult<bool>> holds_active_master_key(const Uuid&) override {
    co_return co_await inner_->holds_active_master_key(user_);
  }
  boost::asio::awaitable<CoreResult<void>> apply_editor_changed(const control::DocumentEditorChange& c) override {
    auto mapped = c;
    mapped.user_id = user_;
    co_return co_await inner_->apply_editor_changed(mapped);
  }
  boost::asio::awaitable<CoreResult<void>> apply_portal_state_changed(const control::DocumentPortalChange& c) override {
    auto mapped = c;
    mapped.user_id = user_;
    co_return co_await inner_->apply_portal_state_changed(mapped);
  }
  boost::asio::awaitable<CoreResult<Uuid>> sync_to_requester(const control::DocumentSyncRequest& r) override {
    auto mapped = r;
    mapped.user_id = user_;
    mapped.device_id = device_;
    co_return co_await inner_->sync_to_requester(mapped);
  }

 private:
  std::shared_ptr<control::DocumentService> inner_;
  Uuid user_;
  Uuid device_;
};

class SourceSync : public DocumentFlowTest {
 protected:
  void SetUp() override {
    DocumentFlowTest::SetUp();
    save_workspace(1);
    AgentDocumentOptions options;
    options.now_ms = [] { return kSyncNowMs; };
    auto agent = std::make_shared<AgentDocumentService>(service_, gate_, options);
    // These cases test the sync, not the heartbeat: with the fast options' 10 ms "second" a loaded
    // machine misses an acknowledgement, the client connects again, and a request sent on the old
    // stream is lost.
    auto control = vuru::test::fast_options();
    control.heartbeat_scale = control::HeartbeatScale{};  // real seconds
    harness_ = std::make_unique<ControlHarness>(FakeTunnel::Transport::plaintext, control, true,
                                                std::make_shared<AsFixtureAccount>(agent, user_, device_));
    harness_->start();
    ASSERT_TRUE(harness_->wait_event_count("ready", 1));
  }
  void TearDown() override {
    harness_.reset();
    DocumentFlowTest::TearDown();
  }

  void send_request(std::string request_id, std::string hash, std::int64_t expires_at_ms = kSyncNowMs + 60'000) {
    vuru::test::pb::ServerControlMessage m;
    auto* r = m.mutable_document_sync_requested();
    r->set_request_id(std::move(request_id));
    r->set_project_id(project_.to_string());
    r->set_document_id(docs_->document_id());
    r->set_requested_by_device_id(vuru::test::new_fake_id());
    r->set_workspace_hash(std::move(hash));
    r->set_local_revision(metadata().local_revision);
    r->set_expires_at_ms(static_cast<std::uint64_t>(expires_at_ms));
    ASSERT_TRUE(harness_->tunnel.send(m));
  }
  // The results the service has received on any of the client's streams: on a loaded machine a
  // heartbeat "second" of 10 ms can run out and the client connect again.
  std::vector<vuru::test::pb::DocumentSyncResult> results(std::size_t at_least) {
    std::vector<vuru::test::pb::DocumentSyncResult> out;
    EXPECT_TRUE(harness_->tunnel.wait_for([&](const auto& logs) {
      out.clear();
      for (const auto& log : logs) {
        for (const auto& m : log.received) {
          if (m.has_document_sync_result()) out.push_back(m.document_sync_result());
        }
      }
      return out.size() >= at_least;
    }));
    return out;
  }
  std::string local_hash() { return metadata().workspace_plaintext_hash.value_or(""); }

  std::shared_ptr<sync::AsyncRwGate> gate_ = std::make_shared<sync::AsyncRwGate>();
  std::unique_ptr<ControlHarness> harness_;
};

TEST_F(SourceSync, AnyIdFormIsAnsweredInLowerCaseWithASyncCandidateVersion) {
  std::string upper(kSyncRequest);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  send_request("{" + upper + "}", local_hash());
  const auto answered = results(1);
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].request_id(), kSyncRequest);
  EXPECT_TRUE(answered[0].success()) << answered[0].error_code();
  const auto versions = docs_->versions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(answered[0].result_version_id(), versions[0].version_id);
  EXPECT_EQ(versions[0].body.at("version_kind"), 6);
  EXPECT_EQ(versions[0].body.at("display_label"), "远端同步候选");
  EXPECT_EQ(docs_->puts().size(), 1u);
  EXPECT_EQ(gate_->shared_holders(), 0u);
}

TEST_F(SourceSync, FailuresAnswerWithTheirCodesAndOnlyAMatchingWorkspaceIsUploaded) {
  std::string other_case = local_hash();
  for (auto& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  send_request(std::string(kSyncRequest), other_case);
  auto answered = results(1);
  EXPECT_FALSE(answered.at(0).success());
  EXPECT_EQ(answered.at(0).error_code(), "API_DOCUMENT_CLIENT_ERROR");
  EXPECT_TRUE(docs_->versions().empty());

  send_request(vuru::test::new_fake_id(), local_hash(), kSyncNowMs);
  answered = results(2);
  EXPECT_EQ(answered.at(1).error_code(), "API_DOCUMENT_CLIENT_ERROR") << "an expired request";
  EXPECT_TRUE(docs_->versions().empty());

  docs_->answer_next_put(FakeAnswer::dropped());
  send_request(vuru::test::new_fake_id(), local_hash());
  answered = results(3);
  EXPECT_FALSE(answered.at(2).success());
  EXPECT_EQ(answered.at(2).error_code(), "API_DOCUMENT_SOURCE_SYNC_FAILED");
  EXPECT_EQ(docs_->puts().size(), 1u);
}

TEST_F(SourceSync, ARepeatedRequestUploadsOnceAndGetsTheFirstOutcome) {
  send_request(std::string(kSyncRequest), local_hash());
  send_request(std::string(kSyncRequest), local_hash());
  auto answered = results(2);
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[0].result_version_id(), answered[1].result_version_id());
  EXPECT_TRUE(answered[1].success());
  send_request(std::string(kSyncRequest), local_hash());
  answered = results(3);
  EXPECT_EQ(answered.at(2).result_version_id(), answered[0].result_version_id());
  EXPECT_EQ(docs_->versions().size(), 1u);
  EXPECT_EQ(docs_->puts().size(), 1u);
}

TEST_F(SourceSync, StoppingTheAgentEndsARunningSync) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> reached;
  docs_->on_register([released, &reached] {
    reached.set_value();
    released.wait();
  });
  send_request(std::string(kSyncRequest), local_hash());
  reached.get_future().wait();
  EXPECT_EQ(gate_->shared_holders(), 1u);
  EXPECT_TRUE(harness_->stop());
  release.set_value();
  // The cancelled sync gave its side of the gate back and answered nothing.
  auto exclusive = vuru::test::run_to_completion(gate_->lock());
  EXPECT_TRUE(exclusive.exclusive());
  for (const auto& m : harness_->tunnel.stream(0).received) EXPECT_FALSE(m.has_document_sync_result());
}

}  // namespace
}  // namespace vuru::core::api_document::test
