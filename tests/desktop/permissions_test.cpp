#include "desktop/ipc/permissions.hpp"

#include <gtest/gtest.h>

#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::ipc {
namespace {

const Caller kMainPage{"main", "main", true, "vuru://localhost/index.html"};

bool allowed(std::string_view name, const Caller& caller = kMainPage) {
  return admit(permission_table(), name, caller).has_value();
}

TEST(PermissionsTest, TheMainWindowGetsTheDefaultSetsAndTheTwoDialogs) {
  for (const char* name : {"plugin:window|title", "plugin:window|internal_toggle_maximize", "plugin:event|listen",
                           "plugin:event|unlisten", "plugin:dialog|open", "plugin:dialog|save", "plugin:app|version",
                           "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:resources|close"}) {
    EXPECT_TRUE(allowed(name)) << name;
  }
  for (const char* name : {"plugin:window|close", "plugin:window|hide", "plugin:window|set_title",
                           "plugin:window|start_dragging", "plugin:dialog|message", "plugin:dialog|ask",
                           "plugin:notification|notify", "plugin:opener|open_url", "plugin:updater|check",
                           "plugin:autostart|enable", "plugin:window", "plugin:|title", "plugin:window|title|x"}) {
    SCOPED_TRACE(name);
    auto refused = admit(permission_table(), name, kMainPage);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST(PermissionsTest, GrantsGoToTheWindowMainOnly) {
  const Caller other{"settings", "settings", true, "vuru://localhost/index.html"};
  EXPECT_FALSE(allowed("plugin:window|title", other));
  EXPECT_FALSE(allowed("plugin:event|listen", other));
  // A web view label of "main" in another window matches by its web-view label only when a grant
  // lists web-view patterns; none does.
  EXPECT_FALSE(allowed("plugin:event|listen", Caller{"settings", "main", true, ""}));
  // Own commands of local pages pass without a look-up, whatever the window.
  EXPECT_TRUE(allowed("app_get_state", other));
}

TEST(PermissionsTest, RemotePagesGetNothingButTheChannelFetch) {
  const Caller remote{"main", "main", false, "https://example.com/"};
  EXPECT_FALSE(allowed("app_get_version", remote));
  EXPECT_FALSE(allowed("plugin:window|title", remote));
  EXPECT_TRUE(allowed(kChannelFetchCommand, remote));
}

TEST(PermissionsTest, BuiltInNamesSplitIntoPluginAndCommand) {
  struct Case {
    const char* full;
    const char* plugin;
    const char* command;
  };
  for (const Case& c : {Case{"plugin:window|title", "window", "title"}, Case{"plugin:window", "window", ""},
                        Case{"plugin:a|b|c", "a", "b"}, Case{"plugin:|x", "", "x"}}) {
    auto name = split_builtin_name(c.full);
    ASSERT_TRUE(name.has_value()) << c.full;
    EXPECT_EQ(name->plugin, c.plugin);
    EXPECT_EQ(name->command, c.command);
  }
  EXPECT_FALSE(split_builtin_name("app_get_version").has_value());
  EXPECT_FALSE(split_builtin_name("Plugin:window|title").has_value());
}

TEST(PermissionsTest, WildcardPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  for (const Case& c : {Case{"main", "main", true}, Case{"main", "main2", false}, Case{"main", "mai", false},
                        Case{"*", "", true}, Case{"ma*", "main", true}, Case{"m?in", "main", true},
                        Case{"*n", "main", true}, Case{"*x*", "main", false}, Case{"a*b*c", "aXbYbZc", true},
                        Case{"a*b", "aXbYc", false}}) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(PermissionsTest, AdmittedBuiltInCommandsWithoutAPluginAreNotFound) {
  testing::DesktopDriver desktop;
  // Granted, but this shell has no plug-in answering it: the text names the command part alone.
  EXPECT_EQ(desktop.call("plugin:path|join").value(), boost::json::value("Command join not found"));
  // The event plug-in answers its subscription commands.
  const auto listen = desktop.call("plugin:event|listen", R"({"event":"vexlin://auth-state","handler":7})");
  EXPECT_TRUE(listen.resolved);
  EXPECT_EQ(listen.json, "7");
  const auto bad = desktop.call("plugin:event|listen", R"({"event":"vexlin://auth state","handler":8})");
  EXPECT_FALSE(bad.resolved);
  // Refused calls never reach a plug-in or the dispatcher.
  desktop.caller = Caller{"other", "other", true, ""};
  EXPECT_EQ(desktop.call("plugin:event|listen", R"({"event":"x","handler":1})").value(),
            boost::json::value("Command plugin:event|listen not allowed by ACL"));
}

}  // namespace
}  // namespace vuru::desktop::ipc
