#include "desktop/ipc/permissions.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "desktop/commands/command_table.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "desktop/shell/ipc_bridge_script.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::ipc {
namespace {

const Caller kMainPage{"main", "main", true, "vuru://localhost/index.html"};

bool allowed(std::string_view name, const Caller& caller = kMainPage) {
  return admit(commands::permission_table(), name, caller).has_value();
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
    auto refused = admit(commands::permission_table(), name, kMainPage);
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
  // Own commands are looked up too: they are granted to "main" alone.
  EXPECT_FALSE(allowed("app_get_state", other));
  EXPECT_FALSE(allowed(kChannelFetchCommand, other));
}

TEST(PermissionsTest, EveryOwnCommandIsInTheTableAndNoneReachesAnotherOrigin) {
  const Caller remote{"main", "main", false, "https://example.com/"};
  ASSERT_FALSE(commands::command_names().empty());
  for (std::string_view name : commands::command_names()) {
    SCOPED_TRACE(name);
    auto grants = commands::permission_table().resolve(name, kMainPage);
    ASSERT_TRUE(grants.has_value()) << "an own command without a grant";
    auto refused = admit(commands::permission_table(), name, remote);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Command " + std::string(name) + " not allowed by ACL");
  }
  EXPECT_TRUE(allowed(kChannelFetchCommand));
  EXPECT_FALSE(allowed(kChannelFetchCommand, remote)) << "the channel fetch is looked up like the rest";
  EXPECT_FALSE(allowed("plugin:window|title", remote));
  // A name that names no command is refused to other origins and left to "not found" locally.
  EXPECT_FALSE(allowed("no_such_command", remote));
  EXPECT_TRUE(allowed("no_such_command"));
}

TEST(PermissionsTest, OnlyTheProgramsOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool with_dev_server;
    bool is_app;
  };
  for (const Case& c : {Case{"vuru://localhost/index.html", false, true}, Case{"vuru://localhost/", false, true},
                        Case{"vuru://localhost.evil.example/", false, false}, Case{"vuru://localhost@evil/", false, false},
                        Case{"vuru://localhost", false, false}, Case{"https://example.com/", false, false},
                        Case{"http://localhost:1420/", false, false}, Case{"http://localhost:1420/", true, true},
                        Case{"http://localhost:14200/", true, false}, Case{"", false, false}}) {
    EXPECT_EQ(is_app_page(c.uri, c.with_dev_server), c.is_app) << c.uri;
  }
}

TEST(PermissionsTest, ACallIsJudgedByTheFrameThatSentIt) {
  const std::string key = "00112233445566778899aabbccddeeff";
  auto call = [](std::string_view text) { return parse_page_call(text).value(); };
  // The program's own top frame: its bridge adds the key.
  auto own = page_caller(call(R"({"id":1,"cmd":"app_get_version","key":"00112233445566778899aabbccddeeff"})"), key,
                         "main", "vuru://localhost/index.html", false);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->is_local);
  EXPECT_TRUE(admit(commands::permission_table(), "app_get_version", *own).has_value());
  // A frame of another origin inside the page posts to the same handler, but without the key (or a
  // guessed one): the call is dropped before any look-up.
  for (const char* text : {R"({"id":1,"cmd":"app_get_version"})", R"({"id":1,"cmd":"app_get_version","key":""})",
                           R"({"id":1,"cmd":"app_get_version","key":"00112233445566778899aabbccddeefe"})",
                           R"({"id":1,"cmd":"app_get_version","key":7})"}) {
    EXPECT_FALSE(page_caller(call(text), key, "main", "vuru://localhost/index.html", false).has_value()) << text;
  }
  // The key alone is not enough: a top page of another origin is no local caller.
  auto elsewhere = page_caller(call(R"({"id":1,"cmd":"app_get_version","key":"00112233445566778899aabbccddeeff"})"),
                               key, "main", "https://example.com/", false);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(admit(commands::permission_table(), "app_get_version", *elsewhere).has_value());
}

TEST(PermissionsTest, TheBridgeInstallsOnlyOnTheOwnOriginAndCarriesAFreshKey) {
  const std::string key = shell::new_frame_key().value();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(shell::new_frame_key(), key);
  const std::string script = shell::ipc_bridge_script(key, "vuru://localhost", "");
  // The script is the bridge's function called with its settings, the key and origins as data.
  const std::size_t settings = script.rfind("({");
  ASSERT_NE(settings, std::string::npos);
  const auto given = boost::json::parse(std::string_view(script).substr(settings + 1, script.size() - settings - 4));
  EXPECT_EQ(given.at("key"), key.c_str());
  EXPECT_EQ(given.at("origins"), boost::json::parse(R"(["vuru://localhost"])"));
  EXPECT_EQ(given.at("callPath"), "/.ipc/call");
  EXPECT_EQ(given.at("pollPath"), "/.ipc/poll");
  EXPECT_EQ(script.substr(script.size() - 3), ");\n");
  // The origin test comes before anything is installed, and every call carries the key.
  const std::size_t guard = script.find("if (!origins.includes(location.protocol + \"//\" + location.host)) return;");
  ASSERT_NE(guard, std::string::npos);
  EXPECT_LT(guard, script.find("Object.defineProperty(window, \"__VURU_IPC__\""));
  EXPECT_NE(script.find("payload: args === undefined ? {} : args, key }"), std::string::npos);
  EXPECT_NE(shell::ipc_bridge_script(key, "vuru://localhost", "http://localhost:1420")
                .find(R"("origins":["vuru://localhost","http://localhost:1420"])"),
            std::string::npos);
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
