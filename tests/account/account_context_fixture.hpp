#pragma once
// The account commands' fixture: the account, legal and profile commands over contexts of their
// own, with no application state: a session service signed in through the fake (go_online), the
// online working mode as a flag of the test, the fake's account endpoints, and the profile
// operations going straight to a profile service of the fixture's. What the state adds to those
// operations (its profile slot and profile-state) is the application-state tests' business.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/legal/legal_service.hpp"
#include "core/profile/profile_service.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "tests/account/account_replies.hpp"
#include "tests/common/session_context_fixture.hpp"
#include "tests/fake_service/fake_account.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAccount;
using vuru::test::FakeAnswer;

class AccountContextTest : public SessionContextTest {
 protected:
  void SetUp() override {
    SessionContextTest::SetUp();
    account_.emplace(fake_, session_->user_id());
    auto profile = core::profile::ProfileService::build_avatar_http_client(auth_);
    ASSERT_TRUE(profile) << profile.error().display();
    profile_ = std::move(profile).value();

    auto contexts = std::make_shared<commands::CommandContexts>();
    contexts->account = {auth_, is_online()};
    contexts->legal = {auth_, std::make_shared<core::legal::FetchedLegalTexts>(), is_online()};
    contexts->profile.profile = profile_;
    contexts->profile.is_online = is_online();
    contexts->profile.refresh_profile = [service = profile_] { return service->get_profile(); };
    contexts->profile.update_profile = [service = profile_](core::profile::ProfileUpdateRequest request) {
      return service->update_profile(std::move(request));
    };
    contexts->profile.upload_avatar = [service = profile_](std::string bytes, std::string mime, std::uint64_t revision) {
      return service->upload_avatar(std::move(bytes), std::move(mime), revision);
    };
    desktop_.manage_command_contexts(std::move(contexts));
  }

  std::optional<vuru::test::FakeRequest> last(std::string_view method, std::string_view path) {
    return last_request(*account_, method, path);
  }

  std::optional<FakeAccount> account_;
  std::shared_ptr<core::profile::ProfileService> profile_;
};

}  // namespace vuru::desktop::test
