/*
 * Calls the command that opens the developer tools and checks the conditions that can refuse it:
 * the working mode, the permission flag, a failed permission read and a missing main window. The
 * command gets its session and mode from the registered context, the fake server answers the
 * permission request, and the driver's count of openings shows whether a call went through.
 */
#include "desktop/commands/internal_devtools_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/session_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

using vuru::test::FakeAnswer;

constexpr std::string_view kDevtoolsPermissionsPath = "/api/v1/account/permissions";

// The command over its own context (a session service against the fake, no application state)
// and the driver's main window.
class InternalDevtoolsTest : public SessionContextTest {
 protected:
  // The base set-up runs first, because manage() puts the base class's auth_ into the context.
  void SetUp() override {
    SessionContextTest::SetUp();
    manage(is_online());
  }

  // Registers the context with the working mode `is_online` answers.
  void manage(std::function<bool()> is_online) {
    // Fresh contexts are built on each call, so a test can call this again to replace the mode
    // function and keep the same session.
    auto contexts = std::make_shared<commands::CommandContexts>();
    contexts->internal_devtools.auth = auth_;
    contexts->internal_devtools.is_online = std::move(is_online);
    desktop_.manage_command_contexts(std::move(contexts));
  }

  // Counts the matching requests the fake has recorded so far; zero shows that the mode was
  // checked before the server was asked.
  std::size_t permission_reads() {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += (r.method == "GET" && r.path == kDevtoolsPermissionsPath) ? 1 : 0;
    return n;
  }
  // The items are pasted in as raw JSON text, which lets a case give a flag a value of the wrong
  // type.
  void answer_flags(const std::string& items) {
    fake_.rest().answer({"GET", std::string(kDevtoolsPermissionsPath)}, FakeAnswer::json(R"({"items":)" + items + "}"));
  }
};

TEST_F(InternalDevtoolsTest, OfflineAsksNothing) {
  auto reply = call("internal_devtools_open");
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("code"), "INTERNAL_DEVTOOLS_ONLINE_REQUIRED");
  EXPECT_EQ(reply.value().at("category"), "AUTHORIZATION");
  EXPECT_EQ(reply.value().at("status"), 403);
  EXPECT_EQ(reply.value().at("retryable"), true);
  EXPECT_EQ(permission_reads(), 0u);
  EXPECT_EQ(desktop_.devtools_open_count, 0);
}

TEST_F(InternalDevtoolsTest, OpensOnlyForAGrantedFlagInForce) {
  go_online();
  struct Case {
    std::string items;
    bool is_granted;
  };
  // Each refused row fails in one point: no flag at all, value false, value as the string "true",
  // or effective false. Only a boolean true that is also effective grants.
  const std::vector<Case> cases = {
      {"[]", false},
      {R"([{"key":"internal.platform_overview.enabled","value":false,"effective":true}])", false},
      {R"([{"key":"internal.platform_overview.enabled","value":"true","effective":true}])", false},
      {R"([{"key":"internal.platform_overview.enabled","value":true,"effective":false}])", false},
      {R"([{"key":"internal.platform_overview.enabled","value":true,"effective":true}])", true},
  };
  // The granted row comes last, so the count stays 0 through four refusals and becomes 1 at the
  // fifth row.
  int opened = 0;
  for (const auto& c : cases) {
    answer_flags(c.items);
    auto reply = call("internal_devtools_open");
    EXPECT_EQ(reply.resolved, c.is_granted) << c.items << " " << reply.json;
    if (c.is_granted) {
      EXPECT_TRUE(reply.value().is_null());
      ++opened;
    } else {
      EXPECT_EQ(reply.value().at("code"), "INTERNAL_DEVTOOLS_FORBIDDEN");
      EXPECT_EQ(reply.value().at("retryable"), false);
      EXPECT_EQ(reply.value().at("status"), 403);
    }
    EXPECT_EQ(desktop_.devtools_open_count, opened);
  }
  // Open again: the request is repeated.
  EXPECT_TRUE(call("internal_devtools_open").resolved);
  EXPECT_EQ(desktop_.devtools_open_count, opened + 1);

  // The granting answer is still in place, so the missing window alone explains this refusal.
  desktop_.has_main_window = false;
  auto reply = call("internal_devtools_open");
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("code"), "MAIN_WINDOW_NOT_FOUND");
  EXPECT_EQ(reply.value().at("category"), "DESKTOP");
  EXPECT_TRUE(reply.value().at("status").is_null());
}

TEST_F(InternalDevtoolsTest, APermissionFailureIsTheMappedCoreError) {
  go_online();
  // The server's 503 is passed on as retryable, unlike the 403 for a flag that is not granted.
  fake_.rest().answer({"GET", std::string(kDevtoolsPermissionsPath)}, FakeAnswer::empty(503));
  auto reply = call("internal_devtools_open");
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("status"), 503);
  EXPECT_EQ(reply.value().at("retryable"), true);
  EXPECT_EQ(desktop_.devtools_open_count, 0);
}

// The flags were asked for the online session: a mode that turns offline meanwhile opens nothing.
TEST_F(InternalDevtoolsTest, AModeTurnedOfflineDuringTheReadOpensNothing) {
  go_online();
  answer_flags(R"([{"key":"internal.platform_overview.enabled","value":true,"effective":true}])");
  int asked = 0;
  // Online for the first question, offline from the second on. The command has to ask twice,
  // before and after the read, to notice the change.
  manage([&] { return ++asked == 1; });
  auto offline = call("internal_devtools_open");
  ASSERT_FALSE(offline.resolved);
  EXPECT_EQ(offline.value().at("code"), "INTERNAL_DEVTOOLS_SESSION_CHANGED");
  EXPECT_EQ(offline.value().at("retryable"), true);
  EXPECT_EQ(offline.value().at("status"), 403);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(desktop_.devtools_open_count, 0);
}

}  // namespace
}  // namespace vuru::desktop::test
