#pragma once
// The account tests' fixture: the application-state fixture with a state whose avatar HTTP client
// trusts the fake's test CA and may upload to 127.0.0.1, the fake's account endpoints, and
// pictures made with ImageMagick in the driver's temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile/profile_service.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_account.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAccount;

class AccountTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    desktop_.manage(nullptr);
    events_.reset();
    state_.reset();
    state_ = start_state();
    ASSERT_TRUE(state_);
    desktop_.manage(state_);
    events_.emplace(state_->events().subscribe());
    session_.emplace(fake_, state_->device_identity().installation_id().to_string());
    fake_.rest().answer({"GET", "/api/v1/project-tree"},
                        FakeAnswer::json(project_tree_json(7, session_->device_id(), session_->installation_id())));
    account_.emplace(fake_, session_->user_id());
  }

  std::shared_ptr<AppState> start_state() {
    core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin_;
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    AppStateOptions options;
    options.credential_store = store_;
    options.profile = profile;
    options.settings = settings::SettingsStore::load_from(desktop_.temp_folder() / "Vexlin" / "Vuru" / "settings.json");
    options.exchange_rate_cache_path = desktop_.temp_folder() / "exchange-rates.json";
    options.realtime = realtime_;
    options.local_routing = routing_;
    options.device_signal_root = desktop_.temp_folder() / "machine";  // written by AppStateTest
    options.profile_service.avatar_upload_hosts = {"127.0.0.1"};
    options.profile_service.extra_ca_pem_for_test = fake_.ca().certificate_pem();
    auto state = composition::build_app_state(std::move(options));
    EXPECT_TRUE(state) << state.error().display();
    return state ? std::move(state).value() : nullptr;
  }

  // A picture made by `convert <args> <file>`; empty when the tool failed.
  std::string picture(const std::string& convert_args, const std::string& file_name) {
    const auto path = desktop_.temp_folder() / file_name;
    const std::string command = "convert " + convert_args + " '" + path.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return read_file(path);
  }
  // The output of a python3 program that writes a file to the path given as its argument.
  std::string python_picture(const std::string& program, const std::string& file_name) {
    const auto script = desktop_.temp_folder() / (file_name + ".py");
    std::ofstream(script) << program;
    const auto path = desktop_.temp_folder() / file_name;
    const std::string command = "python3 '" + script.string() + "' '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    return read_file(path);
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string code_of(const vuru::testing::IpcReply& reply) {
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("code") ? std::string(v.at("code").as_string()) : reply.json;
  }
  static std::string message_of(const vuru::testing::IpcReply& reply) {
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("message") ? std::string(v.at("message").as_string()) : reply.json;
  }
  void expect_error(const vuru::testing::IpcReply& reply, std::string_view category, std::string_view code,
                    std::string_view message) {
    ASSERT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    ASSERT_TRUE(v.is_object()) << reply.json;
    EXPECT_EQ(v.at("category").as_string(), category) << reply.json;
    EXPECT_EQ(v.at("code").as_string(), code) << reply.json;
    EXPECT_EQ(v.at("message").as_string(), message) << reply.json;
  }
  std::optional<vuru::test::FakeRequest> last(std::string_view method, std::string_view path) {
    auto all = account_->requests(method, path);
    if (all.empty()) return std::nullopt;
    return all.back();
  }

  std::optional<FakeAccount> account_;
};

}  // namespace vuru::desktop::test
