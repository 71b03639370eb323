// The answer of a source-device sync goes on the session's send queue like every other outbound
// message: with the queue full it waits for room, and once the session has ended it is dropped
// without a word.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/control/session.hpp"
#include "core/log/log.hpp"

namespace vuru::core::control {
namespace {

constexpr std::string_view kRequestId = "0e3a6c2b-1f4d-4a5b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kProjectId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::string_view kVersionId = "c9a646d3-9c61-4cb7-bfcd-ee2522c8f633";

// Document service whose calls all succeed without suspending, so the only thing the answer can
// wait for is room in the send queue.
class UploadingDocuments final : public DocumentService {
 public:
  // Lets request_sync check that one request led to exactly one upload.
  std::atomic<int> syncs{0};

  asio::awaitable<void> evict_project_cache(const Uuid&, const Uuid&) override { co_return; }
  asio::awaitable<CoreResult<bool>> holds_active_master_key(const Uuid&) override { co_return true; }
  asio::awaitable<CoreResult<void>> apply_editor_changed(const DocumentEditorChange&) override {
    co_return CoreResult<void>{};
  }
  asio::awaitable<CoreResult<void>> apply_portal_state_changed(const DocumentPortalChange&) override {
    co_return CoreResult<void>{};
  }
  asio::awaitable<CoreResult<Uuid>> sync_to_requester(const DocumentSyncRequest&) override {
    ++syncs;
    co_return *Uuid::parse(kVersionId);
  }
};

// Holds a session scope over a send queue that SetUp has already filled, so an answer produced by
// a handler finds no room.
class SyncReplyQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captures from trace level up, since the silence check would miss a low-level line that the
    // filter had thrown away.
    log::capture_for_test(&log_lines_, *log::Filter::parse("trace"));
    deps_.documents = documents_;
    // The tests rely on 64 messages filling the queue. With a larger capacity the answer would be
    // queued at once and the size would read 65, not 64.
    for (int i = 0; i < 64; ++i) {
      pb::ClientControlMessage filler;
      // Calling the mutable accessor is enough to select the heartbeat field, even with nothing
      // set inside it.
      filler.mutable_client_heartbeat();
      ASSERT_TRUE(queue_.try_send(std::move(filler)));
    }
    log_lines_.clear();
  }
  void TearDown() override { log::install(log::Filter::default_filter()); }

  // Hands the session a sync request and runs until the upload is done and every handler that
  // could run has run.
  void request_sync() {
    pb::ServerControlMessage message;
    auto* r = message.mutable_document_sync_requested();
    r->set_request_id(std::string(kRequestId));
    r->set_project_id(std::string(kProjectId));
    r->set_workspace_hash("hash-1");
    r->set_local_revision(3);
    bool handled = false;
    // The coroutine refers to message and handled on this stack frame, so it has to finish within
    // settle; the assertion on handled confirms that it did.
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto outcome = co_await detail::handle_server_event(scope_, message);
          EXPECT_TRUE(outcome) << outcome.error().display();
          handled = true;
        },
        asio::detached);
    settle();
    // The handler has returned although the queue is still full, so it does not itself wait for
    // the answer to be queued.
    ASSERT_TRUE(handled);
    ASSERT_EQ(documents_->syncs.load(), 1);
  }
  // Runs for at most 50 slices of 10 ms, about half a second. An io_context that runs out of work
  // stops and its later run calls return at once, hence the restart before each round.
  void settle() {
    io_.restart();
    for (int i = 0; i < 50; ++i) io_.run_for(std::chrono::milliseconds(10));
  }
  // The log lines written since the queue was filled, without the control event's own.
  std::vector<std::string> sync_log_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log_lines_) {
      // Matches by substring, so a line with neither text is ignored by the silence check.
      if (line.find("补传") != std::string::npos || line.find("ControlStream") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  asio::io_context io_;
  std::vector<std::string> log_lines_;
  std::shared_ptr<UploadingDocuments> documents_ = std::make_shared<UploadingDocuments>();
  ControlDependencies deps_;
  ControlEvents::Sender events_{16};
  detail::SendQueue queue_{ControlStreamClient::kSendQueueCapacity};
  // Declared last because members are initialised in declaration order and the scope is built from
  // deps_, events_ and queue_.
  detail::SessionScope scope_{deps_, events_, queue_,
                              SessionIdentity{Uuid::v4().value(), Uuid::v4().value(), Uuid::v4().value()}, sync::CancellationToken{}};
};

TEST_F(SyncReplyQueue, AFullQueueHoldsTheAnswerUntilTheSessionSendsOne) {
  request_sync();
  EXPECT_EQ(queue_.size(), 64u);  // the answer waits for room

  // Taking one heartbeat leaves 63 messages, and the waiting answer then brings the size back to
  // 64.
  auto first = queue_.try_recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->has_client_heartbeat());
  settle();

  ASSERT_EQ(queue_.size(), 64u);
  // Drains the queue and keeps the final message, because the answer was queued behind the 63
  // remaining heartbeats.
  std::optional<pb::ClientControlMessage> last;
  while (auto next = queue_.try_recv()) last = std::move(next).value();
  ASSERT_TRUE(last && last->has_document_sync_result());
  EXPECT_EQ(last->document_sync_result().request_id(), kRequestId);
  EXPECT_TRUE(last->document_sync_result().success());
  EXPECT_EQ(last->document_sync_result().result_version_id(), kVersionId);
}

TEST_F(SyncReplyQueue, AnAnswerStillWaitingWhenTheSessionEndsIsDroppedSilently) {
  request_sync();
  // Closes the queue while the answer is still waiting for room, with no slot ever freed for it.
  queue_.close();
  settle();

  // Heartbeats queued before the close may still come out, so only sync results are counted.
  std::size_t results = 0;
  while (auto next = queue_.try_recv()) results += next->has_document_sync_result() ? 1 : 0;
  EXPECT_EQ(results, 0u);
  EXPECT_EQ(sync_log_lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vuru::core::control
