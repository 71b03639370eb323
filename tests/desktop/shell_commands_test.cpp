/*
 * Runs the shell commands, the window close handling and the setup against a DesktopDriver in
 * place of a real desktop. A test sends a command by name with JSON arguments and reads the JSON
 * reply; the driver's fields show the effects (window, auto-start entry, opened addresses, exit
 * code) or make a step fail. The settings tests register just a shell context with its own store,
 * while tests that need the services or the exiting flag register an application state first.
 * Quitting runs as a task, so its effects show after run_until_idle().
 */
#include "desktop/commands/shell_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <fstream>

#include "core/api/product_profile.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "desktop/composition/setup.hpp"
#include "desktop/settings/settings_store.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/common/file_size_limit.hpp"

namespace vuru::desktop::commands {
namespace {

using testing::DesktopDriver;

// Compact JSON whose key order matters: one test compares it as text inside a whole reply, while
// another parses it first.
const std::string kDefaultSettings =
    R"({"close_to_tray":true,"auto_start_agent_after_restore":true,"native_notifications":true,"local_routing_desired_enabled":false})";

// Registers a shell context of its own with `desktop`, without an application state: a settings
// store in the driver's temporary folder, which it returns.
std::shared_ptr<settings::SettingsStore> manage_shell_context(DesktopDriver& desktop) {
  auto contexts = std::make_shared<CommandContexts>();
  contexts->shell.settings = settings::SettingsStore::load_from(desktop.temp_folder() / "Vexlin" / "Vuru" / "settings.json");
  // Taken before contexts is moved away below. It is the same object the commands use, so a test
  // can poison it or read it behind their back.
  auto store = contexts->shell.settings;
  desktop.manage_command_contexts(std::move(contexts));
  return store;
}

TEST(ShellCommandsTest, SettingsViewsCarryTheSettingsAndTheAutoStartState) {
  DesktopDriver desktop;
  manage_shell_context(desktop);
  desktop.autostart_entry.enabled = true;
  // Compared as text, which also fixes the order of the two members and rules out extra ones.
  EXPECT_EQ(desktop.call("settings_get").json, R"({"settings":)" + kDefaultSettings + R"(,"autostart_enabled":true})");

  const auto updated = desktop.call("settings_update", R"({"request":{"native_notifications":false}})");
  // A rejected command also has JSON, the error, which is printed here to explain the failure.
  ASSERT_TRUE(updated.resolved) << updated.json;
  EXPECT_EQ(updated.value().at("settings").at("native_notifications"), false);
  EXPECT_EQ(updated.value().at("autostart_enabled"), true) << "changing settings never touches auto-start";
  EXPECT_TRUE(desktop.autostart_entry.enabled);

  const auto disabled = desktop.call("autostart_set", R"({"enabled":false})");
  EXPECT_EQ(disabled.value().at("autostart_enabled"), false);
  // The reply to an auto-start change carries the settings as well, including the change saved by
  // the call before.
  EXPECT_EQ(disabled.value().at("settings").at("native_notifications"), false);
}

TEST(ShellCommandsTest, AutoStartFailuresAreDesktopPluginErrorsAndChangeNothing) {
  DesktopDriver desktop;
  auto store = manage_shell_context(desktop);
  // Stays set for the rest of the test, so it also makes the auto-start query of the later
  // settings_update fail.
  desktop.autostart_entry.failure = "permission denied";
  const auto refused = desktop.call("autostart_set", R"({"enabled":true})");
  ASSERT_FALSE(refused.resolved);
  const auto error = refused.value();
  EXPECT_EQ(error.at("category"), "DESKTOP");
  EXPECT_EQ(error.at("code"), "DESKTOP_PLUGIN_OPERATION_FAILED");
  EXPECT_EQ(error.at("message"), "当前系统集成功能操作失败：permission denied");
  EXPECT_EQ(error.at("retryable"), true);
  EXPECT_TRUE(error.at("status").is_null());
  EXPECT_TRUE(error.at("details").is_null());
  EXPECT_FALSE(desktop.autostart_entry.enabled);

  // A save that succeeded stays saved even when the auto-start query fails afterwards.
  const auto update = desktop.call("settings_update", R"({"request":{"close_to_tray":false}})");
  // Rejected although the file was written: the save comes first and the auto-start state for the
  // reply is queried after it. The store is therefore checked on its own below.
  EXPECT_FALSE(update.resolved);
  EXPECT_FALSE(store->current().close_to_tray);
}

TEST(ShellCommandsTest, APoisonedSettingsLockShowsDefaultsAndFailsTheUpdate) {
  DesktopDriver desktop;
  auto store = manage_shell_context(desktop);
  // Saves the opposite of every default, so the defaults in the reply cannot be mistaken for the
  // stored values.
  ASSERT_TRUE(store->save(settings::SettingsUpdateRequest{false, false, false, true}).has_value());
  store->poison_for_test();
  EXPECT_EQ(desktop.call("settings_get").value().at("settings"), boost::json::parse(kDefaultSettings));
  // An empty request is valid and would normally just rewrite the file, so the rejection comes
  // from the lock.
  const auto update = desktop.call("settings_update", R"({"request":{}})");
  EXPECT_EQ(update.value().at("code"), "LOCAL_IO_ERROR");
  // The bare message, without the cause and path that a full disk or a failing random source adds.
  EXPECT_EQ(update.value().at("message"), "客户端本地 I/O 操作失败");
}

TEST(ShellCommandsTest, ARefusedSettingsUpdateLeavesTheSettingsInForce) {
  DesktopDriver desktop;
  auto store = manage_shell_context(desktop);
  // Read through the same command as the later comparison, so the test does not depend on what the
  // defaults are.
  const auto before = desktop.call("settings_get").value().at("settings");
  const auto update = [&] {
    // Too small a file size limit refuses the write, as a full disk would.
    const test::ScopedFileSizeLimit limit(8);
    // call() returns the finished reply, so the write has been tried before the limit ends with
    // the lambda.
    return desktop.call("settings_update", R"({"request":{"native_notifications":false}})");
  }();
  ASSERT_FALSE(update.resolved);
  EXPECT_EQ(update.value().at("code"), "LOCAL_IO_ERROR");
  EXPECT_EQ(desktop.call("settings_get").value().at("settings"), before);
  EXPECT_TRUE(store->current().native_notifications);
}

TEST(ShellCommandsTest, MainWindowCommands) {
  DesktopDriver desktop;
  desktop.manage_state();
  // "null" is the reply of a command that succeeds and has no value to return.
  EXPECT_EQ(desktop.call("app_show_main_window").json, "null");
  EXPECT_TRUE(desktop.main_window_visible);
  EXPECT_EQ(desktop.call("app_hide_main_window").json, "null");
  EXPECT_FALSE(desktop.main_window_visible);

  desktop.hide_failure = "no display";
  const auto failed = desktop.call("app_hide_main_window").value();
  EXPECT_EQ(failed.at("code"), "DESKTOP_PLUGIN_OPERATION_FAILED");
  EXPECT_EQ(failed.at("message"), "当前系统集成功能操作失败：no display");

  // hide_failure is still set here, yet the reply is the missing window, so the window is looked
  // up before hiding is tried. Unlike the failed hide, this error is not retryable in the reply.
  desktop.has_main_window = false;
  const auto missing = desktop.call("app_hide_main_window").value();
  EXPECT_EQ(missing.at("code"), "MAIN_WINDOW_NOT_FOUND");
  EXPECT_EQ(missing.at("message"), "Vexlin Vuru 主窗口不存在");
  EXPECT_EQ(missing.at("retryable"), false);
  EXPECT_EQ(desktop.call("app_show_main_window").json, "null") << "showing never fails";
}

TEST(ShellCommandsTest, ExternalLinksOpenOnlyTheirTableEntries) {
  DesktopDriver desktop;
  // The page sends a name and the address comes from the profile's table, so a page cannot have an
  // address of its own opened.
  EXPECT_EQ(desktop.call("app_open_external", R"({"target":"beian"})").json, "null");
  EXPECT_EQ(desktop.call("app_open_external", R"({"target":"register"})").json, "null");
  ASSERT_EQ(desktop.opened_urls.size(), 2u);
  EXPECT_EQ(desktop.opened_urls[0], core::api::PRODUCTION_PROFILE.links.beian);
  // Shows that the two links differ, so the check above would notice if the wrong entry were
  // opened.
  EXPECT_NE(desktop.opened_urls[0], core::api::PRODUCTION_PROFILE.links.website);
  EXPECT_EQ(desktop.opened_urls[1], core::api::PRODUCTION_PROFILE.links.register_);

  desktop.open_failure = "no browser";
  const auto failed = desktop.call("app_open_external", R"({"target":"website"})").value();
  EXPECT_EQ(failed.at("code"), "OPEN_EXTERNAL_URL_FAILED");
  EXPECT_EQ(failed.at("message"), "无法打开系统浏览器：no browser");
  EXPECT_EQ(failed.at("retryable"), true);
  // The address the browser was asked for, to copy by hand.
  EXPECT_EQ(failed.at("details"), (boost::json::object{{"url", core::api::PRODUCTION_PROFILE.links.website}}));
}

TEST(ShellCommandsTest, ResourceUsageIsZeroUntilTheFirstSample) {
  DesktopDriver desktop;
  auto state = desktop.manage_state();
  const std::string zeros =
      R"({"desktop_working_set_bytes":0,"renderer_working_set_bytes":0,"other_child_working_set_bytes":0,"total_working_set_bytes":0,"renderer_process_count":0,"complete":false,"sampled_at_ms":0})";
  // The zeros come with "complete" false and a sample time of 0, which lets the page tell "not
  // measured yet" from a real reading.
  EXPECT_EQ(desktop.call("resource_usage_get").json, zeros);
  // The figures are consistent, 1 + 2 + 3 = 6, and the total is stored as given here; the command
  // has to hand it on.
  state->services()->resource_usage->set(ResourceUsageSnapshot{1, 2, 3, 6, 1, true, 99});
  EXPECT_EQ(desktop.call("resource_usage_get").value().at("total_working_set_bytes"), 6);
}

TEST(ShellCommandsTest, QuitSetsExitingAndExitsWithZeroEvenWhenRepeated) {
  DesktopDriver desktop;
  auto state = desktop.manage_state();
  // invoke() starts the command without waiting for its reply, so the second quit is already under
  // way before the tasks are run to the end below.
  const auto first = desktop.invoke("app_quit");
  const auto second = desktop.invoke("app_quit");
  desktop.run_until_idle();
  EXPECT_TRUE(state->is_exiting());
  // An empty optional does not equal 0, so this also proves that an exit was requested.
  EXPECT_EQ(desktop.exit_code, 0);
  EXPECT_EQ(desktop.reply(first)->json, "null");
  EXPECT_EQ(desktop.reply(second)->json, "null");
}

TEST(MainWindowCloseTest, CloseHidesToTheTrayOrQuitsByTheSetting) {
  DesktopDriver desktop;
  auto state = desktop.manage_state();
  desktop.main_window_visible = true;
  // close_to_tray is true by default, so the close hides the window and leaves the program
  // running.
  EXPECT_EQ(composition::on_main_window_close_request(desktop), composition::CloseDecision::hide);
  EXPECT_FALSE(desktop.main_window_visible);
  EXPECT_FALSE(desktop.exit_code.has_value());

  // Empty braces are requests without a value, so close_to_tray is the one setting that changes.
  ASSERT_TRUE(state->services()->settings->save(settings::SettingsUpdateRequest{false, {}, {}, {}}).has_value());
  EXPECT_EQ(composition::on_main_window_close_request(desktop), composition::CloseDecision::quit);
  EXPECT_FALSE(desktop.exit_code.has_value()) << "the quit runs as a task";
  desktop.run_until_idle();
  EXPECT_EQ(desktop.exit_code, 0);
  EXPECT_TRUE(state->is_exiting());
  // Once quitting, a close goes ahead.
  EXPECT_EQ(composition::on_main_window_close_request(desktop), composition::CloseDecision::allow);
}

TEST(MainWindowCloseTest, APoisonedSettingsLockHidesTheWindow) {
  DesktopDriver desktop;
  auto state = desktop.manage_state();
  // With false saved, a healthy store would answer quit. Poisoned, it reads as the defaults, where
  // close_to_tray is true, so an unreadable setting hides the window instead of ending the
  // program.
  ASSERT_TRUE(state->services()->settings->save(settings::SettingsUpdateRequest{false, {}, {}, {}}).has_value());
  state->services()->settings->poison_for_test();
  EXPECT_EQ(composition::on_main_window_close_request(desktop), composition::CloseDecision::hide);
}

TEST(SetupTest, RegistersTheStateForwardsEventsAndShowsTheWindowUnlessMinimized) {
  for (bool minimized : {false, true}) {
    SCOPED_TRACE(minimized);
    std::vector<std::string> args{"vexlin-vuru"};
    if (minimized) args.emplace_back("--minimized");
    DesktopDriver desktop{args};
    // The data folder is pointed at the driver's temporary folder before setup() runs, so that
    // settings found through the variable are not those of the person running the tests.
    const std::string data = desktop.temp_folder().string();
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    ASSERT_TRUE(composition::setup(desktop).has_value());
    ASSERT_NE(desktop.state(), nullptr);
    EXPECT_EQ(desktop.main_window_visible, !minimized);
    desktop.state()->publish(events::AppEvent::notification(events::AppNotification{"warning", "X", "m"}));
    // The resource monitor's first sample, taken on the blocking pool, is forwarded too.
    const auto forwarded = [&](std::string_view name) {
      // One copy for the whole count: begin() and end() must belong to the same container.
      const auto events = desktop.events();
      return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; });
    };
    // Becoming idle is not enough, because the sample arrives from another thread; wait for it
    // first, then drain the rest, so that an event forwarded twice is counted below.
    desktop.run_until([&] { return forwarded("vexlin://resource-usage") > 0; });
    desktop.run_until_idle();
    std::vector<std::string> names;
    for (const auto& e : desktop.events()) names.push_back(e.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "vexlin://notification"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "vexlin://resource-usage"), 1);
  }
}

}  // namespace
}  // namespace vuru::desktop::commands
