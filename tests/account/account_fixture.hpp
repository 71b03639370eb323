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
#include "tests/account/account_replies.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_account.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAccount;

class AccountTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    account_.emplace(fake_, session_->user_id());
  }

  void adjust_options(AppStateOptions& options) override {
    options.profile_service.avatar_upload_hosts = {"127.0.0.1"};
    options.profile_service.extra_ca_pem_for_test = fake_.ca().certificate_pem();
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

  std::optional<vuru::test::FakeRequest> last(std::string_view method, std::string_view path) {
    return last_request(*account_, method, path);
  }

  std::optional<FakeAccount> account_;
};

}  // namespace vuru::desktop::test
