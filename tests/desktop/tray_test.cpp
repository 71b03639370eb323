/*
 * Drives the tray menu through an in-memory icon: tests feed app events to the controller or click
 * menu ids through the factory's handler, then read labels, enabled flags, desktop events and
 * notifier calls back. Events applied straight to the controller show in the menu by the next
 * line, while clicks that start asynchronous work need run_until_idle before their outcome can be
 * read. The project count cases need no tray at all, and the logout test builds its own desktop so
 * that it can vary what the window probe answers.
 */
#include "desktop/tray/tray_controller.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "desktop/composition/quit.hpp"
#include "desktop/events/event_forwarder.hpp"
#include "desktop/tray/tray_icon.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::tray {
namespace {

using events::AppEvent;
using events::EventKind;
using testing::DesktopDriver;

// Reports success whatever it is given, so a test can tell how many events led to a notification
// without depending on the text.
class CountingNotifier final : public notifications::Notifier {
 public:
  int shown = 0;
  core::Result<void, std::string> show(std::string_view, std::string_view) override {
    ++shown;
    return {};
  }
};

AppEvent event(EventKind kind, std::string_view json) { return AppEvent::of(kind, boost::json::parse(json)); }

// Members are destroyed in reverse order, so the fixture's hold on the controller ends before the
// notifier, factory and desktop it was built with go away.
struct TrayFixture : ::testing::Test {
  DesktopDriver desktop;
  MemoryTrayFactory factory;
  std::shared_ptr<CountingNotifier> notifier = std::make_shared<CountingNotifier>();
  std::shared_ptr<TrayController> tray;

  void SetUp() override {
    auto state = desktop.manage_state();
    // Subscribed before the tray exists, so nothing a menu click publishes can come too early to
    // reach desktop.events().
    events::spawn_event_forwarder(desktop, state->services()->events.subscribe());
    TrayActions actions = unavailable_tray_actions();
    // Quit runs the real composition code. The other actions stay as unavailable_tray_actions
    // supplies them, and the click test depends on the agent toggle and the logout failing.
    actions.quit = [](AppHandle& app) { (void)composition::request_quit(app, "tray"); };
    auto built = build(desktop, factory, std::move(actions), notifier, std::make_shared<notifications::NoWindowProbe>());
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so tests may use tray
    // and factory.icon unchecked.
    ASSERT_TRUE(built.has_value());
    tray = *built;
  }

  // Returns a copy of the entry as it stands now; call it again after an event rather than keeping
  // the result.
  MemoryTrayIcon::Entry item(TrayItem i) const { return factory.icon->entry(i); }
};

TEST_F(TrayFixture, StartsWithTheActionsDisabledUntilSomeoneSignsIn) {
  EXPECT_EQ(item(TrayItem::status).label, "Agent：已停止");
  EXPECT_EQ(item(TrayItem::project_count).label, "当前设备运行项目：0");
  EXPECT_EQ(item(TrayItem::agent_toggle).label, "启动 Agent");
  EXPECT_EQ(item(TrayItem::capture_toggle).label, "暂停 Capture");
  for (auto i : {TrayItem::status, TrayItem::project_count, TrayItem::agent_toggle, TrayItem::capture_toggle, TrayItem::logout}) {
    EXPECT_FALSE(item(i).enabled);
  }
  // Showing the window and quitting do not hang on the sign-in, so they work from the first
  // moment.
  EXPECT_TRUE(item(TrayItem::show).enabled);
  EXPECT_TRUE(item(TrayItem::quit).enabled);

  tray->apply_app_event(event(EventKind::auth_state, R"({"status":"online_authenticated","mode":"online","session":null,"message":null})"));
  EXPECT_TRUE(item(TrayItem::agent_toggle).enabled);
  EXPECT_TRUE(item(TrayItem::capture_toggle).enabled);
  EXPECT_TRUE(item(TrayItem::logout).enabled);
}

// Signs in, runs the agent, pauses capture and counts one project first, so that what the sign-out
// resets differs from its starting value and a missing reset would show.
TEST_F(TrayFixture, SigningOutResetsCountAndPauseButKeepsTheAgentState) {
  tray->apply_app_event(event(EventKind::auth_state, R"({"mode":"online"})"));
  tray->apply_app_event(event(EventKind::agent_state, R"({"phase":"running","control_state":"ready"})"));
  tray->apply_app_event(event(EventKind::capture, R"({"type":"control_changed","state":{"paused":true,"disabled_project_ids":[]}})"));
  tray->apply_app_event(event(EventKind::project_tree, R"({"devices":[{"id":"d1","is_current":true}],
      "projects":[{"id":"p","activation":{"status":2,"device_id":"d1"}}]})"));
  EXPECT_EQ(item(TrayItem::capture_toggle).label, "恢复 Capture");
  EXPECT_EQ(item(TrayItem::project_count).label, "当前设备运行项目：1");

  tray->apply_app_event(event(EventKind::auth_state, R"({"mode":"anonymous"})"));
  // The two agent strings survive, the count falls from 1 to 0 and both flags end false.
  EXPECT_EQ(tray->cache(), (TrayCache{"running", "ready", 0, false, false}));
  EXPECT_EQ(item(TrayItem::capture_toggle).label, "暂停 Capture");
  EXPECT_EQ(item(TrayItem::status).label, "Agent：Ready");
  // The agent still runs, yet its toggle is disabled: being signed out outweighs the phase.
  EXPECT_FALSE(item(TrayItem::agent_toggle).enabled);
}

TEST_F(TrayFixture, AgentLabelsFollowPhaseAndControlState) {
  // The mode alone counts as signed in; the enabled toggles below would fail if status or session
  // were needed too.
  tray->apply_app_event(event(EventKind::auth_state, R"({"mode":"online"})"));
  struct Case {
    const char* phase;
    const char* control;
    const char* status;
    const char* toggle;
    bool enabled;
  };
  // A stopping agent already offers the start label but disabled, so it cannot be clicked before
  // the stop is through. The stopped case carries the control state Ready and still reads as
  // stopped, so the phase outranks the control state there. An unknown phase with an empty control
  // state falls back to stopped.
  for (const Case& c : {Case{"starting", "connecting", "Agent：正在连接", "停止 Agent", true},
                        Case{"running", "reconnecting", "Agent：正在重连", "停止 Agent", true},
                        Case{"stopping", "terminated", "Agent：连接已终止", "启动 Agent", false},
                        Case{"stopped", "Ready", "Agent：已停止", "启动 Agent", true},
                        Case{"whatever", "", "Agent：已停止", "启动 Agent", true}}) {
    SCOPED_TRACE(c.phase);
    // The cases share one controller, so each label must be worked out afresh and not carry over
    // from the case before.
    tray->apply_app_event(AppEvent::of(EventKind::agent_state, {{"phase", c.phase}, {"control_state", c.control}}));
    EXPECT_EQ(item(TrayItem::status).label, c.status);
    EXPECT_EQ(item(TrayItem::agent_toggle).label, c.toggle);
    EXPECT_EQ(item(TrayItem::agent_toggle).enabled, c.enabled);
  }
}

TEST(TrayProjectCountTest, CountsActiveProjectsOfTheCurrentDeviceOnly) {
  struct Case {
    const char* tree;
    std::size_t count;
  };
  // With no current device nothing counts, even at status 2. The second tree has seven projects
  // and counts two: the others drop out for belonging to d2, for having no device_id, or for a
  // null or absent activation. A tree without a devices member gives 0 instead of failing.
  for (const Case& c : {
           Case{R"({"devices":[{"id":"d1","is_current":false}],"projects":[{"activation":{"status":2,"device_id":"d1"}}]})", 0},
           Case{R"({"devices":[{"id":"d2"},{"id":"d1","is_current":true}],"projects":[
                 {"activation":{"status":2,"device_id":"d1"}},{"activation":{"status":2,"device_id":"d1"}},
                 {"activation":{"status":2,"device_id":"d2"}},{"activation":{"status":1,"device_id":"d2"}},
                 {"activation":{"status":2}},{"activation":null},{}]})", 2},
           // Only status 2 runs on the device: 1 holds the run right without running yet, 3 is inactive.
           Case{R"({"devices":[{"id":"d1","is_current":true}],"projects":[
                 {"activation":{"status":1,"device_id":"d1"}},{"activation":{"status":3,"device_id":"d1"}},
                 {"activation":{"status":2,"device_id":"d1"}}]})", 1},
           Case{R"({"projects":[]})", 0},
       }) {
    SCOPED_TRACE(c.tree);
    EXPECT_EQ(running_project_count(boost::json::parse(c.tree)), c.count);
  }
}

// A project activated on this device runs only while the agent does.
TEST_F(TrayFixture, TheCountShowsTheActivatedProjectsWhileTheAgentRuns) {
  tray->apply_app_event(event(EventKind::auth_state, R"({"mode":"online"})"));
  tray->apply_app_event(event(EventKind::project_tree, R"({"devices":[{"id":"d1","is_current":true}],
      "projects":[{"id":"p","activation":{"status":2,"device_id":"d1"}}]})"));
  // The tree arrives once, before the first agent event, so the controller has to remember its one
  // project and show it again when the phase turns to running. The label goes 0, 0, 1, 0 with no
  // further tree event.
  for (const auto& [phase, label] : std::vector<std::pair<std::string, std::string>>{
           {"stopped", "当前设备运行项目：0"}, {"starting", "当前设备运行项目：0"}, {"running", "当前设备运行项目：1"},
           {"stopping", "当前设备运行项目：0"}}) {
    tray->apply_app_event(AppEvent::of(EventKind::agent_state, {{"phase", phase}, {"control_state", "ready"}}));
    EXPECT_EQ(item(TrayItem::project_count).label, label) << phase;
  }
}

TEST_F(TrayFixture, OnlyControlChangedCaptureEventsMoveThePauseLabel) {
  // The payload says paused, but under the type created; the same flag under control_changed does
  // switch the label in the sign-out test.
  tray->apply_app_event(event(EventKind::capture, R"({"type":"created","state":{"paused":true}})"));
  EXPECT_EQ(item(TrayItem::capture_toggle).label, "暂停 Capture");
}

// Both events would change the menu with a working cache. Once it is poisoned they are dropped
// without an exception, and the entries keep what they showed when the tray was built.
TEST_F(TrayFixture, APoisonedCacheFreezesTheMenu) {
  tray->poison_cache_for_test();
  tray->apply_app_event(event(EventKind::auth_state, R"({"mode":"online"})"));
  tray->apply_app_event(event(EventKind::agent_state, R"({"phase":"running","control_state":"ready"})"));
  EXPECT_EQ(item(TrayItem::status).label, "Agent：已停止");
  EXPECT_FALSE(item(TrayItem::logout).enabled);
}

TEST_F(TrayFixture, MenuItemsShowTheWindowReportFailuresAndQuit) {
  factory.handler("tray-show");
  EXPECT_EQ(desktop.show_count, 1) << "shown at once, on the calling thread";
  // An id without a menu item must do nothing; the exact code list and the show count of 2 below
  // would reveal a side effect.
  factory.handler("tray-unknown");

  // Both actions fail here, and the order of the clicks is the order expected of the codes.
  factory.handler("tray-agent-toggle");
  factory.handler("tray-logout");
  desktop.run_until_idle();
  std::vector<std::string> codes;
  for (const auto& e : desktop.events()) {
    auto payload = boost::json::parse(e.payload);
    // Other desktop events may be in the list, so only those under the notification name are read
    // for a code.
    if (e.name == "vexlin://notification") codes.emplace_back(payload.at("code").as_string());
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"TRAY_AGENT_ACTION_FAILED", "TRAY_LOGOUT_FAILED"}));
  // One showing comes from the tray-show click above and one from the logout.
  EXPECT_EQ(desktop.show_count, 2) << "the logout sequence ends by showing the window";

  factory.handler("tray-quit");
  desktop.run_until_idle();
  EXPECT_EQ(desktop.exit_code, 0);
  EXPECT_TRUE(desktop.state()->is_exiting());
}

TEST_F(TrayFixture, TheTrayHandsEveryEventToTheNotificationDecision) {
  tray->apply_app_event(event(EventKind::notification, R"({"level":"error","code":"TRAY_AGENT_ACTION_FAILED","message":"x"})"));
  tray->apply_app_event(event(EventKind::http_worker, R"({"type":"registered"})"));
  // The error notification is shown, as the probe reports no window; the worker's registration
  // leads to none.
  EXPECT_EQ(notifier->shown, 1);
}

// Keeps title and body as strings of its own, in call order, because the views passed in need not
// outlive the call.
class RecordingNotifier final : public notifications::Notifier {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  core::Result<void, std::string> show(std::string_view title, std::string_view body) override {
    shown.emplace_back(title, body);
    return {};
  }
};

// The window has the keyboard focus once it has been shown, as a real one has.
class FocusedOnceShown final : public notifications::MainWindowProbe {
 public:
  // Holds the driver by reference, so the driver must outlive every question put to the probe. The
  // answers follow show_count at the time of asking: false at 0, true from 1 on.
  explicit FocusedOnceShown(DesktopDriver& desktop) : desktop_{desktop} {}
  std::optional<bool> has_focus() override { return desktop_.show_count > 0; }
  std::optional<bool> is_visible() override { return desktop_.show_count > 0; }

 private:
  DesktopDriver& desktop_;
};

// A failed sign-out from the tray ends by showing the window; its notification is decided before
// that, and shown once, whether or not the window then takes the focus.
TEST(TrayLogoutTest, AFailedSignOutIsNotifiedOnceBeforeTheWindowComesForward) {
  // With the focusing window the probe's answer flips in the middle of the logout. A decision
  // taken after the window is shown would find it focused and drop the notification, so this round
  // checks the order.
  for (const bool window_takes_focus : {true, false}) {
    SCOPED_TRACE(window_takes_focus ? "the window takes the focus" : "no window");
    DesktopDriver desktop;
    auto state = desktop.manage_state();
    MemoryTrayFactory factory;
    auto notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<notifications::MainWindowProbe> window;
    if (window_takes_focus) {
      window = std::make_shared<FocusedOnceShown>(desktop);
    } else {
      window = std::make_shared<notifications::NoWindowProbe>();
    }
    TrayActions actions = unavailable_tray_actions();
    // The lambda captures nothing, so the coroutine does not depend on a closure that may be gone
    // when it resumes.
    actions.logout = [](AppHandle&) -> boost::asio::awaitable<core::Result<void, std::string>> {
      co_return logout_failure_text(true, "请求的资源不存在");
    };
    auto built = build(desktop, factory, std::move(actions), notifier, window);
    ASSERT_TRUE(built.has_value());
    // Feeds published events back to the controller, as in the running client. The logout failure
    // thus returns as an event, and the single recorded entry shows that it is not notified a
    // second time.
    desktop.runtime().spawn(coordinate_events(*built, state->services()->events.subscribe()));

    factory.handler("tray-logout");
    desktop.run_until_idle();
    EXPECT_EQ(desktop.show_count, 1);
    // The notification leaves out the server's reason that the failure text carries after its
    // colon.
    EXPECT_EQ(notifier->shown, (std::vector<std::pair<std::string, std::string>>{{"退出登录", "已在本机退出登录，服务器未确认退出。"}}));

    // Another failure of the same code that the tray did not decide goes the usual way.
    notifier->shown.clear();
    state->publish(AppEvent::notification(events::AppNotification{"error", std::string(kLogoutFailedCode), "x"}));
    desktop.run_until_idle();
    // The window has been shown once by now, so the focusing probe suppresses this one, while
    // without a window it is shown. The second case also proves that the earlier decision does not
    // swallow later failures of the same code.
    EXPECT_EQ(notifier->shown.size(), window_takes_focus ? 0u : 1u);
  }
}

// The flag picks the wording: true for a sign-out done on this device but not confirmed by the
// server, false for one that failed. The reason follows the full-width colon in both.
TEST(TrayLogoutTest, TheFailureTextIsTheWindowsOwn) {
  EXPECT_EQ(logout_failure_text(true, "请求的资源不存在"), "已在本机退出登录，服务器未确认退出：请求的资源不存在");
  EXPECT_EQ(logout_failure_text(false, "服务当前暂不可用"), "退出登录失败：服务当前暂不可用");
}

}  // namespace
}  // namespace vuru::desktop::tray
