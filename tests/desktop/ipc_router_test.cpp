#include "desktop/ipc/ipc_router.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ipc/permissions.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::ipc {
namespace {

TEST(PageCallTest, ReadsTheBridgesTextMessages) {
  auto call = parse_page_call(R"({"id":12,"cmd":"settings_update","payload":{"request":{"b":1,"a":2}}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 12u);
  EXPECT_EQ(call->command, "settings_update");
  // Member order survives, which is why the page posts text rather than objects.
  const auto& request = call->payload.at("request").as_object();
  EXPECT_EQ(request.begin()->key(), "b");

  auto bare = parse_page_call(R"({"id":1,"cmd":"app_get_version"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->payload.is_object());
  EXPECT_TRUE(bare->payload.as_object().empty());

  for (const char* bad : {"", "[]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                          R"({"id":1,"cmd":2})", R"({"id":1,"cmd":"x"} trailing)"}) {
    EXPECT_FALSE(parse_page_call(bad).has_value()) << bad;
  }
}

TEST(ReplyTest, SettlesOnceAndIgnoresLaterCalls) {
  std::vector<std::pair<bool, std::string>> settled;
  Reply reply{[&](bool resolved, std::string json) { settled.emplace_back(resolved, std::move(json)); }};
  Reply moved = std::move(reply);
  EXPECT_TRUE(reply.settled());  // NOLINT: a moved-from reply settles nothing
  reply.resolve(1);
  moved.reject_text("no");
  moved.resolve(2);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_FALSE(settled[0].first);
  EXPECT_EQ(settled[0].second, "\"no\"");
}

// A command that throws, as a synchronous one runs: inline, holding the invocation it took.
constexpr std::array<std::string_view, 1> kThrowingNames{"throwing_command"};
const OwnCommands kThrowingCommands{
    [](AppHandle&, Invocation& invocation) -> bool {
      if (invocation.name != kThrowingNames[0]) return false;
      Invocation owned = std::move(invocation);
      throw std::runtime_error("command failed");
    },
    [](std::string_view name) -> std::optional<CommandKind> {
      if (name != kThrowingNames[0]) return std::nullopt;
      return CommandKind::synchronous;
    },
    []() -> std::span<const std::string_view> { return kThrowingNames; },
};

struct ThrowingPlugins final : BuiltinPlugins {
  bool run(std::string_view, std::string_view, AppHandle&, Invocation&) override { throw std::logic_error("plug-in failed"); }
};

// The router runs inside the shell's WebKit callbacks: an exception of a command or plug-in ends
// there, and the call is rejected with the dropped reply's internal error instead of waiting.
TEST(RouteInvocationTest, ACommandThatThrowsRejectsItsCallAndTheExceptionStopsAtTheRouter) {
  testing::DesktopDriver app;
  ThrowingPlugins plugins;
  const PermissionTable table = build_permission_table(kThrowingCommands);
  for (const char* name : {"throwing_command", "plugin:app|name"}) {
    SCOPED_TRACE(name);
    std::vector<std::pair<bool, std::string>> settled;
    Invocation invocation{name, boost::json::object{}, "main",
                          Reply{[&](bool resolved, std::string json) { settled.emplace_back(resolved, std::move(json)); }}};
    EXPECT_NO_THROW(route_invocation(app, plugins, table, app.caller, std::move(invocation)));
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_FALSE(settled[0].first);
    const auto error = boost::json::parse(settled[0].second);
    EXPECT_EQ(error.at("code"), "UNKNOWN_ERROR");
    EXPECT_EQ(error.at("message"), "客户端发生未知错误");
  }
}

}  // namespace
}  // namespace vuru::desktop::ipc
