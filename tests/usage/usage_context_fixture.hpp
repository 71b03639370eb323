#pragma once
// The usage commands' fixture: the commands over a usage context of their own, with no
// application state: a session service signed in through the fake (go_online) and the online
// working mode as a flag of the test (tests/common/session_context_fixture.hpp).

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "desktop/commands/command_contexts.hpp"
#include "tests/common/session_context_fixture.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAnswer;
using vuru::test::FakeUsage;

class UsageContextTest : public vuru::testing::SessionContextTest {
 protected:
  void SetUp() override {
    SessionContextTest::SetUp();
    usage_.emplace(fake_);
    manage([&](commands::CommandContexts& contexts) {
      contexts.usage.auth = auth_;
      contexts.usage.is_online = is_online();
    });
  }

  std::size_t sent_to(std::string_view path) { return usage_->requests_to(path).size(); }

  std::optional<FakeUsage> usage_;
};

}  // namespace vuru::desktop::test
