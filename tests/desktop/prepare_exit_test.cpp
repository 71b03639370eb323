/*
 * Checks that quitting ends in a single stop sequence and exit code zero, whichever way it is
 * asked for. A request only starts the sequence; the driver's loop has to run until idle before
 * the exit code, the exit count and the stopped monitor can be read. The fixture performs the real
 * setup first, because the tray and the resource monitor come from it.
 */
#include "desktop/composition/quit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "desktop/composition/setup.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/composition/shell_services.hpp"
#include "desktop/tray/tray_controller.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::composition {
namespace {

using testing::DesktopDriver;

// A desktop after setup, with close_to_tray off so that a close request quits too.
struct QuitFixture {
  DesktopDriver desktop;
  std::shared_ptr<ShellServices> services;

  QuitFixture() {
    // LOCALAPPDATA is set before setup() runs, so whatever reads it there gets this test's own
    // temporary folder.
    const std::string data = desktop.temp_folder().string();
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    EXPECT_TRUE(setup(desktop).has_value());
    EXPECT_TRUE(desktop.state()->services()->settings->save(settings::SettingsUpdateRequest{false, {}, {}, {}}).has_value());
    desktop.run_until_idle();
    // Holding the services here keeps the monitor readable after the quit has finished.
    services = desktop.state()->services()->shell_services->get();
  }
};

// The three ways the program is asked to quit.
struct Request {
  const char* name;
  std::function<void(QuitFixture&)> ask;
};

const Request kRequests[] = {
    {"tray", [](QuitFixture& f) { f.services->tray->handle_menu_event("tray-quit"); }},
    {"close", [](QuitFixture& f) { (void)on_main_window_close_request(f.desktop); }},
    {"signal", [](QuitFixture& f) { (void)request_quit(f.desktop, "SIGTERM"); }},
};

// Covers all nine ordered pairs, a request followed by itself included. The second request is sent
// twice, during the sequence and after it, and the exit count must stay at one both times.
TEST(QuitTest, EveryRequestRunsTheStopSequenceOnceAndExitsWithZero) {
  for (const auto& first : kRequests) {
    for (const auto& second : kRequests) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      QuitFixture f;
      ASSERT_NE(f.services, nullptr);
      ASSERT_TRUE(f.services->resource_monitor->is_running());
      first.ask(f);
      EXPECT_FALSE(f.desktop.exit_code.has_value()) << "the sequence runs as a task";
      // A second request while the first is still under way.
      second.ask(f);
      f.desktop.run_until_idle();
      EXPECT_EQ(f.desktop.exit_code, 0);
      EXPECT_EQ(f.desktop.exit_count, 1);
      EXPECT_TRUE(f.desktop.state()->is_exiting());
      EXPECT_FALSE(f.services->resource_monitor->is_running()) << "the exit preparation ran";
      // And one after it has ended.
      second.ask(f);
      f.desktop.run_until_idle();
      EXPECT_EQ(f.desktop.exit_count, 1);
    }
  }
}

// The loop does not run between the two calls, so the second finds the first one's sequence
// pending and reports false, even though the signal name differs.
TEST(QuitTest, RequestReportsWhetherItStartedTheSequence) {
  QuitFixture f;
  EXPECT_TRUE(request_quit(f.desktop, "SIGTERM"));
  EXPECT_FALSE(request_quit(f.desktop, "SIGINT"));
  f.desktop.run_until_idle();
  EXPECT_EQ(f.desktop.exit_count, 1);
}

// No setup has run here, so there are no services to stop, yet the request still counts as
// started.
TEST(QuitTest, WithoutAStateTheRequestStillExitsWithZero) {
  DesktopDriver desktop;
  EXPECT_TRUE(request_quit(desktop, "SIGTERM"));
  desktop.run_until_idle();
  EXPECT_EQ(desktop.exit_code, 0);
}

}  // namespace
}  // namespace vuru::desktop::composition
