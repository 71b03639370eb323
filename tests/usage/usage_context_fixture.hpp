#pragma once
// The usage commands' fixture: the commands over a usage context of their own, with no
// application state: a session service signed in through the fake (go_online) and the online
// working mode as a flag of the test.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/auth_manager.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/common/fake_signed_in_session.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAnswer;
using vuru::test::FakeUsage;

class UsageContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signed_in_.start(fake_);
    if (HasFatalFailure()) return;
    auth_ = signed_in_.auth;
    session_ = &*signed_in_.session;
    usage_.emplace(fake_);

    auto contexts = std::make_shared<commands::CommandContexts>();
    contexts->usage.auth = auth_;
    contexts->usage.is_online = [this] { return online_; };
    desktop_.manage_command_contexts(std::move(contexts));
  }

  // Signs in through the fake, as a sign-in flow installs its first pair; the mode turns online.
  void go_online() {
    signed_in_.sign_in();
    if (HasFatalFailure()) return;
    online_ = true;
  }

  vuru::testing::IpcReply call(std::string_view name, std::string_view payload = "{}") {
    return desktop_.call(name, payload);
  }
  void run_until(const std::function<bool()>& done) { desktop_.run_until(done); }

  std::string error_field(const vuru::testing::IpcReply& reply, std::string_view key) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    if (!v.is_object() || !v.as_object().contains(key)) return reply.json;
    const auto& member = v.at(key);
    return member.is_string() ? std::string(member.as_string()) : boost::json::serialize(member);
  }

  std::size_t sent_to(std::string_view path) { return usage_->requests_to(path).size(); }
  void expect_clean_audit() {
    for (const auto& fault : session_->audit()) ADD_FAILURE() << fault;
  }

  vuru::test::FakeService fake_;
  vuru::test::FakeSignedInSession signed_in_;
  vuru::testing::DesktopDriver desktop_;
  std::shared_ptr<core::auth::AuthManager> auth_;
  bool online_ = false;
  vuru::test::FakeSession* session_ = nullptr;  // signed_in_'s
  std::optional<FakeUsage> usage_;
};

}  // namespace vuru::desktop::test
