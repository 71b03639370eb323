/*
 * Exercises command dispatch from the name lookup to the reply, through a DesktopDriver that
 * stands in for the front end. A call passes the name lookup, then reads its parameters one by
 * one, then runs the command body; the tests stop it at each of these stages and compare the exact
 * rejection text. Most tests call manage_state() first, because a command that takes the
 * application state is rejected without it. Replies to shell commands can be read straight after
 * invoke, while others need run_until_idle() before they appear.
 */
#include "desktop/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::commands {
namespace {

using testing::DesktopDriver;

// The lookup is byte for byte: a capital letter, a trailing space or a missing last letter each
// make a different name. The 42-letter name is two characters longer than the longest one in the
// table.
TEST(DispatcherTest, MatchesNamesExactlyAndNamesTheMissOnRejection) {
  DesktopDriver desktop;
  desktop.manage_state();
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"app_get_version", true},
      {"App_get_version", false},
      {"app_get_version ", false},
      {"app_get_versio", false},
      {"", false},
      {std::string(42, 'a'), false},
      // The longest and shortest table names.
      {"document_local_account_cleanup_preflight", true},
      {"app_quit", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_kind(c.name).has_value(), c.found);
    const auto reply = desktop.call(c.name);
    // Known names are checked for the lookup alone, since a command called here without arguments
    // may still reject for a reason of its own.
    if (!c.found) {
      EXPECT_FALSE(reply.resolved);
      EXPECT_EQ(reply.value(), boost::json::value("Command " + c.name + " not found"));
    }
  }
}

TEST(DispatcherTest, ShellCommandsReplyInsideTheDispatchAndOthersAsTasks) {
  DesktopDriver desktop;
  desktop.manage_state();
  const auto version = desktop.invoke("app_get_version");
  ASSERT_TRUE(desktop.reply(version).has_value()) << "a synchronous command replies before dispatch returns";
  EXPECT_EQ(desktop.reply(version)->json, "\"1.0.4\"");

  // Both commands are invoked before the loop turns, so neither reply can exist yet. capture_list
  // is queued behind app_quit and must still be answered.
  const auto quit = desktop.invoke("app_quit");
  const auto later = desktop.invoke("capture_list");
  EXPECT_FALSE(desktop.reply(quit).has_value());
  EXPECT_FALSE(desktop.reply(later).has_value());
  desktop.run_until_idle();
  EXPECT_TRUE(desktop.reply(quit).has_value());
  EXPECT_TRUE(desktop.reply(later).has_value());
}

TEST(DispatcherTest, BuiltInCommandsNeverReachTheDispatcher) {
  DesktopDriver desktop;
  desktop.manage_state();
  // The name is absent from the table, yet the reply speaks of the ACL instead of "not found".
  // That difference in text shows that the refusal came from before the dispatcher.
  EXPECT_FALSE(command_kind("plugin:opener|open_url").has_value());
  const auto reply = desktop.call("plugin:opener|open_url", R"({"url":"https://example.com"})");
  EXPECT_EQ(reply.value(), boost::json::value("Command plugin:opener|open_url not allowed by ACL"));
  EXPECT_TRUE(desktop.opened_urls.empty());
}

TEST(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
  DesktopDriver desktop;
  desktop.manage_state();
  struct Case {
    const char* command;
    const char* payload;
    const char* rejection;
  };
  // Keys are case sensitive, so "Enabled" counts as missing, and so does an array payload, which
  // has no keys. A wrong type deeper down is still reported under the top-level argument:
  // close_to_tray fails as `request`. An explicit null for a struct is a type error, not a missing
  // key.
  const Case cases[] = {
      {"autostart_set", "{}", "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
      {"autostart_set", R"({"Enabled":true})",
       "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
      {"autostart_set", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `autostart_set`: invalid type: string \"yes\", expected a boolean"},
      {"autostart_set", "[true]",
       "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
      {"settings_update", R"({"request":{"close_to_tray":"no"}})",
       "invalid args `request` for command `settings_update`: invalid type: string \"no\", expected a boolean"},
      {"settings_update", R"({"request":null})",
       "invalid args `request` for command `settings_update`: invalid type: null, expected struct SettingsUpdateRequest"},
      {"app_open_external", R"({"target":"https://example.com"})",
       "invalid args `target` for command `app_open_external`: unknown variant `https://example.com`, expected one of "
       "`website`, `register`, `password_reset`, `terms`, `privacy`, `support`, `feedback`, `beian`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    const auto reply = desktop.call(c.command, c.payload);
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value(), boost::json::value(c.rejection));
  }
  // Nothing ran: no settings file, no opened page, no auto-start change.
  EXPECT_FALSE(std::filesystem::exists(desktop.temp_folder() / "Vexlin" / "Vuru" / "settings.json"));
  EXPECT_TRUE(desktop.opened_urls.empty());
  EXPECT_FALSE(desktop.autostart_entry.enabled);
}

// The message differs from the missing-key one, so a caller can tell a payload of the wrong kind
// from an incomplete JSON object.
TEST(DispatcherTest, ABytesPayloadIsRejectedForJsonArguments) {
  DesktopDriver desktop;
  desktop.manage_state();
  const auto call = desktop.invoke_bytes("autostart_set", {1, 2, 3});
  EXPECT_EQ(desktop.reply(call)->value(),
            boost::json::value("invalid args `enabled` for command `autostart_set`: command autostart_set expected a "
                               "value for key enabled but the IPC call used a bytes payload"));
}

TEST(DispatcherTest, ParametersAreReadInDeclarationOrder) {
  DesktopDriver desktop;  // no state registered
  // autostart_set reads "enabled" before the state: the argument error wins.
  EXPECT_EQ(desktop.call("autostart_set", "{}").value(),
            boost::json::value("invalid args `enabled` for command `autostart_set`: command autostart_set missing "
                               "required key enabled"));
  // With a valid argument the read moves on to the state, which is where it now fails. The text is
  // matched by its beginning alone.
  const auto unmanaged = desktop.call("autostart_set", R"({"enabled":true})");
  EXPECT_FALSE(unmanaged.resolved);
  EXPECT_TRUE(std::string(unmanaged.value().as_string()).starts_with("state not managed for field `state` on command `autostart_set`"));
  EXPECT_FALSE(desktop.autostart_entry.enabled) << "the body did not run";
  // A command without parameters needs no state.
  EXPECT_EQ(desktop.call("app_get_version").json, "\"1.0.4\"");
}

TEST(DispatcherTest, NullOptionalMembersAndExtraMembersChangeNothing) {
  DesktopDriver desktop;
  desktop.manage_state();
  // Unknown members are ignored both beside `request` and inside it.
  const auto absent = desktop.call("settings_update", R"({"request":{},"unused":1})");
  const auto null = desktop.call("settings_update", R"({"request":{"close_to_tray":null,"other":"x"}})");
  ASSERT_TRUE(absent.resolved);
  ASSERT_TRUE(null.resolved);
  // Comparing the whole reply text catches a change to any setting in it, not just to
  // close_to_tray.
  EXPECT_EQ(absent.json, null.json);
  EXPECT_EQ(absent.value().at("settings").at("close_to_tray"), true);
}

}  // namespace
}  // namespace vuru::desktop::commands
