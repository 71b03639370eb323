/*
 * Each test starts from a state built in a fixed order: the session goes online, the user and
 * device ids are read from it, the master key and project directory are stored under that user,
 * and the fake documents are attached last. Tests then call commands by name with JSON from args()
 * and revisions(), and check the reply, the requests the fake recorded and the metadata stored on
 * the device. Payloads must be built just before their call, since revisions() reads the fake's
 * current counters.
 */
#pragma once
// The document commands' fixture: the headless driver with a real AppState online against the
// fake service, a device that holds the account's active document master key, the project's
// directory in the content workspace, and the fake document service of that project.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/api_document/service.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "core/document_keyring/service.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_documents.hpp"

namespace vuru::desktop::test {

class DocumentCommandsTest : public AppStateTest {
 protected:
  // A derived fixture that overrides this has to call it too, or the document traffic loses the
  // fake's CA.
  void adjust_options(AppStateOptions& options) override { options.documents_extra_ca_pem = fake_.ca().certificate_pem(); }

  void SetUp() override {
    AppStateTest::SetUp();
    // A fatal assertion only leaves the function it is in, so each step checks for one before
    // building on it.
    if (HasFatalFailure()) return;
    go_online();
    if (HasFatalFailure()) return;
    const auto snapshot = *state_->services()->auth_manager->session_snapshot();
    user_ = snapshot.user.id;
    device_ = snapshot.device.id;
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    // The key is filed under user_, so this must follow the snapshot.
    ASSERT_TRUE(core::document_keyring::save_master_key(
        state_->services()->document_keyring->storage(), user_, keyring_id_, 1,
        core::document_keyring::Secret32{std::span<const std::uint8_t, 32>(key)}));
    ASSERT_TRUE(state_->services()->content_workspace->ensure_project_directory(user_, project_, "orders"));
    docs_ = std::make_unique<vuru::test::FakeDocuments>(fake_, project_.to_string());
    docs_->set_acting_device(device_.to_string());
  }

  // {"projectId": "<project>", ...more}
  std::string args(std::string more = {}) const {
    // `more` is raw JSON members without a leading comma: "limit":2 gives
    // {"projectId":"…","limit":2}.
    return R"({"projectId":")" + project_.to_string() + "\"" + (more.empty() ? "" : "," + more) + "}";
  }
  // The record's two revisions as the editor and portal requests expect them.
  std::string revisions() const {
    return R"("expected_document_revision":)" + std::to_string(docs_->document_revision()) +
           R"(,"expected_editor_revision":)" + std::to_string(docs_->editor_revision());
  }
  static std::string code_of(const vuru::testing::IpcReply& reply) {
    // Without a code the whole reply is returned, so a failed comparison prints what was answered.
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("code") ? std::string(v.at("code").as_string()) : reply.json;
  }
  static std::string message_of(const vuru::testing::IpcReply& reply) {
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("message") ? std::string(v.at("message").as_string()) : reply.json;
  }
  std::vector<vuru::test::FakeRequest> requests_to(std::string_view method, std::string_view path) {
    std::vector<vuru::test::FakeRequest> out;
    for (const auto& r : fake_.rest().requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  std::size_t document_requests() {
    std::size_t n = 0;
    // The prefix also matches paths beneath the document, such as its versions and editor lease.
    for (const auto& r : fake_.rest().requests()) n += r.path.starts_with(docs_->document_path()) ? 1 : 0;
    return n;
  }
  core::api_document::DocumentLocalMetadata metadata() const {
    auto m = state_->services()->document_service->load_local_metadata(user_, project_);
    EXPECT_TRUE(m) << m.error().display();
    return m ? *m : core::api_document::DocumentLocalMetadata{};
  }
  // Initialises the project's document through the command (default workspace, revision 1).
  void initialize() {
    // The assertion below leaves only this helper, so callers check HasFatalFailure() afterwards.
    auto reply = call("document_initialize", args(R"("request":{"sync_enabled":true,"sync_interval_seconds":300})"));
    ASSERT_TRUE(reply.resolved) << reply.json;
  }

  const core::Uuid project_ = core::Uuid::parse("0190a1b2-0000-7000-8000-00000000d0c5").value();
  const core::Uuid keyring_id_ = core::Uuid::parse("0190a1b2-0000-7000-8000-00000000c0de").value();
  core::Uuid user_;
  core::Uuid device_;
  std::unique_ptr<vuru::test::FakeDocuments> docs_;
};

}  // namespace vuru::desktop::test
