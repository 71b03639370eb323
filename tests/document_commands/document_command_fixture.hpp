#pragma once
// The document commands' fixture: the application-state fixture (headless driver, real AppState
// on the loopback fake service) with one project whose document lives on the fake, a content
// workspace directory bound for it, and the account's master key on this device. Files the user
// "picks" are offered through the driver's dialog stub.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "core/api_document/model.hpp"
#include "core/api_document/service.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_documents.hpp"

namespace vuru::desktop::test {

inline const core::Uuid kDocProject = core::Uuid::parse("0190a1b2-0000-7000-8000-00000000d0c1").value();

class DocumentCommandTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    docs_ = std::make_unique<vuru::test::FakeDocuments>(fake_, kDocProject.to_string());
    fake_.rest().answer({"GET", "/api/v1/project-tree"}, FakeAnswer::json(tree_with_project()));
    picked_ = desktop_.temp_folder() / "picked";
    std::filesystem::create_directories(picked_);
  }

  // The fake's project tree: this device and the one project "orders".
  std::string tree_with_project() const {
    auto tree = boost::json::parse(project_tree_json(7, session_->device_id(), session_->installation_id())).as_object();
    tree["projects"] = boost::json::array{boost::json::parse(
        R"({"id":")" + kDocProject.to_string() +
        R"(","group_id":null,"name":"Orders","slug":"orders","enabled":true,"status":1,"restricted_reason":null,)"
        R"("revision":4,"sort_order":0,"domains":[],"activation":{"device_id":null,"generation":1,"status":3,)"
        R"("activated_at":null,"stopped_at":null,"last_error_code":null,"last_error_message":null},)"
        R"("device_config":null,"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})")};
    return boost::json::serialize(tree);
  }

  // Online with the master key and the project's directory; returns the user id.
  core::Uuid sign_in_with_documents() {
    go_online();
    const auto user = state_->session_identity().value().first;
    std::array<std::uint8_t, 32> key{};
    key.fill(5);
    const core::document_keyring::KeyStorage keys{*store_, state_->services()->auth_manager->api_origin()};
    EXPECT_TRUE(core::document_keyring::save_master_key(
        keys, user, core::Uuid::parse("0190a1b2-0000-7000-8000-00000000d0c9").value(), 1,
        core::document_keyring::Secret32{std::span<const std::uint8_t, 32>(key)}));
    EXPECT_TRUE(state_->services()->content_workspace->ensure_project_directory(user, kDocProject, "orders"));
    return user;
  }

  // The path as the dialog plug-in's "open" (or "save", or a folder pick) answers it.
  void pick(const std::filesystem::path& path, std::string_view command = "open", bool directory = false) {
    desktop_.dialog_answers.push_back(path.string());
    const std::string payload =
        directory ? R"({"options":{"directory":true}})" : std::string(R"({"options":{}})");
    auto reply = call("plugin:dialog|" + std::string(command), payload);
    ASSERT_TRUE(reply.resolved) << reply.json;
    ASSERT_EQ(reply.value(), boost::json::value(path.string()));
  }

  std::filesystem::path write_file(std::string_view name, std::string_view text) {
    const auto path = picked_ / std::string(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static std::string code_of(const vuru::testing::IpcReply& reply) {
    if (reply.resolved) return "<resolved>";
    const auto value = reply.value();
    if (!value.is_object()) return "<text> " + reply.json;
    return std::string(value.at("code").as_string());
  }

  std::string project_payload(std::string_view request_json) const {
    return R"({"projectId":")" + kDocProject.to_string() + R"(","request":)" + std::string(request_json) + "}";
  }

  std::unique_ptr<vuru::test::FakeDocuments> docs_;
  std::filesystem::path picked_;
};

}  // namespace vuru::desktop::test
