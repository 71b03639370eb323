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
#include "tests/common/signed_in_context_test.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAnswer;
using vuru::test::FakeUsage;

class UsageContextTest : public vuru::test::SignedInContextTest {
 protected:
  void SetUp() override {
    SignedInContextTest::SetUp();
    if (HasFatalFailure()) return;
    usage_.emplace(fake_);

    auto contexts = std::make_shared<commands::CommandContexts>();
    contexts->usage.auth = auth_;
    contexts->usage.is_online = [this] { return online_; };
    desktop_.manage_command_contexts(std::move(contexts));
  }

  std::string error_field(const vuru::testing::IpcReply& reply, std::string_view key) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    if (!v.is_object() || !v.as_object().contains(key)) return reply.json;
    const auto& member = v.at(key);
    return member.is_string() ? std::string(member.as_string()) : boost::json::serialize(member);
  }

  std::size_t sent_to(std::string_view path) { return usage_->requests_to(path).size(); }

  std::optional<FakeUsage> usage_;
};

}  // namespace vuru::desktop::test
