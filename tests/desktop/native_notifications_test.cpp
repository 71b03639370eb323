/*
 * Checks how application events become desktop notifications and when they are held back. The
 * first test feeds events straight to notification_for_event and compares title and body, with an
 * empty optional standing for silence. The fixture tests go through notify_for_event and
 * show_test_notification, using the settings of the driver's state, a notifier that records what
 * it is given and a window whose focus the test chooses. Both fakes expose their state openly, so
 * a test sets focus, failure or saved settings first, then calls, then reads what was recorded.
 */
#include "desktop/notifications/native_notifications.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <vector>

#include "desktop/settings/settings_store.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::notifications {
namespace {

using events::AppEvent;
using events::EventKind;

class RecordingNotifier final : public Notifier {
 public:
  std::vector<NativeNotification> shown;
  // While set, show returns this text as its error and records nothing, so shown counts successful
  // deliveries alone. It stays in force until a test resets it.
  std::optional<std::string> failure;
  core::Result<void, std::string> show(std::string_view title, std::string_view body) override {
    if (failure) return *failure;
    // The views are copied into owned strings because the entries are read after the call that
    // passed them has ended.
    shown.push_back({std::string(title), std::string(body)});
    return {};
  }
};

class FixedWindow final : public MainWindowProbe {
 public:
  // Three answers are possible: focused, not focused, and empty when the platform cannot tell.
  std::optional<bool> focus;
  std::optional<bool> has_focus() override { return focus; }
  std::optional<bool> is_visible() override { return true; }
};

// boost::json::parse throws on malformed text, so a typo in a payload fails the test instead of
// passing as an event that shows nothing.
AppEvent event(EventKind kind, std::string_view json) { return AppEvent::of(kind, boost::json::parse(json)); }

TEST(NotificationTableTest, TitlesAndBodiesByEvent) {
  struct Case {
    EventKind kind;
    const char* payload;
    std::optional<NativeNotification> expected;
  };
  // The control rows fix the order of sources for the body: a non-empty message wins, as with
  // session_revoked, where "r" is dropped; an empty or absent message falls back to the reason, as
  // with "quota"; a takeover with an empty message gets a fixed sentence. The status is matched by
  // exact case, so "Available" shows nothing. For notices the code can replace the title and body,
  // and a level of info stays silent.
  const std::vector<Case> cases = {
      {EventKind::control, R"({"type":"project_activation_replaced","message":""})",
       NativeNotification{"项目已被其他设备接管", "当前设备已失去该项目运行权"}},
      {EventKind::control, R"({"type":"project_activation_replaced","message":"被接管"})",
       NativeNotification{"项目已被其他设备接管", "被接管"}},
      {EventKind::control, R"({"type":"project_stopped","reason":"quota","message":""})", NativeNotification{"项目已停止", "quota"}},
      {EventKind::control, R"({"type":"session_revoked","reason":"r","message":"登录已在别处失效"})",
       NativeNotification{"登录状态已失效", "登录已在别处失效"}},
      {EventKind::control, R"({"type":"device_revoked","reason":"revoked"})", NativeNotification{"当前设备已被撤销", "revoked"}},
      {EventKind::control, R"({"type":"server_shutdown","reason":"升级","retry_after_seconds":120})",
       NativeNotification{"Vexlin Vuru 服务正在维护", "升级，客户端将在约 120 秒后尝试重连"}},
      {EventKind::control, R"({"type":"server_shutdown","reason":"","retry_after_seconds":5})",
       NativeNotification{"Vexlin Vuru 服务正在维护", "，客户端将在约 5 秒后尝试重连"}},
      {EventKind::control, R"({"type":"ready"})", std::nullopt},
      {EventKind::control, R"({"type":"config_apply_failed","message":"x"})", std::nullopt},
      {EventKind::update_state, R"({"status":"available","available_version":"1.0.5"})",
       NativeNotification{"Vexlin Vuru 发现新版本", "版本 1.0.5 已可用，打开客户端即可下载并安装"}},
      {EventKind::update_state, R"({"status":"available","available_version":null})",
       NativeNotification{"Vexlin Vuru 发现新版本", "发现新的客户端版本，打开客户端即可下载并安装"}},
      {EventKind::update_state, R"({"status":"Available","available_version":"1.0.5"})", std::nullopt},
      {EventKind::notification, R"({"level":"warning","code":"X","message":"注意"})", NativeNotification{"Vexlin Vuru", "注意"}},
      // A notice names what it affects and what still works; the raw cause stays in the window.
      {EventKind::notification,
       R"j({"level":"warning","code":"DEVICE_STABILITY_SYNC_FAILED","message":"账号已登录，但稳定设备摘要暂未上报：设备身份无效：稳定设备摘要生成失败：稳定设备信号处理失败：无法读取 Linux DMI 环境摘要：/sys/class/dmi/id: No such file or directory (os error 2)"})j",
       NativeNotification{"稳定设备摘要未上报", "登录、项目与 Agent 均不受影响。"}},
      {EventKind::notification, R"({"level":"warning","code":"USAGE_SUMMARY_UNAVAILABLE","message":"账号用量暂时无法加载：HTTP 404，NOT_FOUND"})",
       NativeNotification{"账号用量暂时无法加载", "项目与 Agent 不受影响，客户端稍后会自动重新加载。"}},
      {EventKind::notification, R"({"level":"error","code":"TRAY_LOGOUT_FAILED","message":"已在本机退出登录，服务器未确认退出：请求的资源不存在"})",
       NativeNotification{"退出登录", "已在本机退出登录，服务器未确认退出。"}},
      {EventKind::notification, R"({"level":"warning","code":"REALTIME_PROJECT_TREE_REFRESH_FAILED","message":"收到项目状态变化，但项目树刷新暂未完成：HTTP 404，NOT_FOUND"})",
       NativeNotification{"Vexlin Vuru", "收到项目状态变化，但项目树刷新暂未完成。"}},
      // An internal feature tells its users in the window only.
      {EventKind::notification, R"({"level":"warning","code":"PLATFORM_OVERVIEW_UNAVAILABLE","message":"Internal平台概览暂时无法加载：HTTP 404，NOT_FOUND"})",
       std::nullopt},
      {EventKind::notification, R"({"level":"info","code":"X","message":"m"})", std::nullopt},
      {EventKind::agent_state, R"({"phase":"running"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The payload labels a failure, since the rows share one expectation line.
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(notification_for_event(event(c.kind, c.payload)), c.expected);
  }
}

// Members are initialised in declaration order, so desktop has to stand before state, which is
// obtained from it.
struct NotifyFixture : ::testing::Test {
  testing::DesktopDriver desktop;
  std::shared_ptr<AppState> state = desktop.manage_state();
  RecordingNotifier notifier;
  FixedWindow window;
  // This event qualifies by its content, so whether it is shown depends on the setting, the focus
  // and the notifier.
  const AppEvent available = event(EventKind::update_state, R"({"status":"available","available_version":"2.0.0"})");
};

TEST_F(NotifyFixture, EachQualifyingEventShowsOneNotificationWhileTheWindowIsNotFocused) {
  // The same event is sent once per focus answer; two recorded entries prove both that an empty
  // answer does not suppress it and that a repeat is not dropped.
  for (std::optional<bool> focus : {std::optional<bool>{false}, std::optional<bool>{}}) {
    window.focus = focus;
    notify_for_event(*state->services()->settings, notifier, window, available);
  }
  EXPECT_EQ(notifier.shown.size(), 2u) << "no de-duplication; an unanswered focus question counts as unfocused";
  // With focus true the count must stay at 2, which shows the window's answer is asked again for a
  // later event.
  window.focus = true;
  notify_for_event(*state->services()->settings, notifier, window, available);
  EXPECT_EQ(notifier.shown.size(), 2u);
}

TEST_F(NotifyFixture, TheSettingSilencesEventsAndTheTestCommand) {
  // The false is what switches notifications off. The save is asserted because a failed one would
  // leave the defaults, under which the event below is shown.
  ASSERT_TRUE(state->services()->settings->save(settings::SettingsUpdateRequest{{}, {}, false, {}}).has_value());
  notify_for_event(*state->services()->settings, notifier, window, available);
  EXPECT_TRUE(notifier.shown.empty());
  // The command answers with an error here, whereas the event above was dropped without one: a
  // user who asks for a test needs to learn why nothing appeared.
  auto tested = show_test_notification(*state->services()->settings, notifier);
  ASSERT_FALSE(tested.has_value());
  EXPECT_EQ(tested.error().code, "NATIVE_NOTIFICATION_DISABLED");
  EXPECT_EQ(tested.error().message, "请先开启 系统通知");
  // Repeating the command cannot succeed until the setting changes, unlike the platform failure in
  // the next test.
  EXPECT_FALSE(tested.error().retryable);

  // A poisoned settings lock reads as the defaults: notifications on.
  state->services()->settings->poison_for_test();
  // The saved false is no longer readable, so the event that was silent above now gives one entry.
  notify_for_event(*state->services()->settings, notifier, window, available);
  EXPECT_EQ(notifier.shown.size(), 1u);
}

TEST_F(NotifyFixture, TheTestNotificationIgnoresTheFocusAndReportsThePlatformsError) {
  // Focus true would suppress an event; show_test_notification takes no window argument, so it has
  // no focus to consult.
  window.focus = true;
  ASSERT_TRUE(show_test_notification(*state->services()->settings, notifier).has_value());
  EXPECT_EQ(notifier.shown, (std::vector<NativeNotification>{{"Vexlin Vuru 工作台", "系统通知已经正常启用"}}));

  // The platform's text must come back unchanged behind the fixed prefix of the message.
  notifier.failure = "org.freedesktop.Notifications was not provided";
  auto failed = show_test_notification(*state->services()->settings, notifier);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "DESKTOP_PLUGIN_OPERATION_FAILED");
  EXPECT_EQ(failed.error().message, "当前系统集成功能操作失败：org.freedesktop.Notifications was not provided");
  EXPECT_TRUE(failed.error().retryable);
  // From an event the same failure is only logged.
  window.focus = false;
  // Nothing is returned to the caller here, so the check is that the call ends normally while the
  // notifier still fails; an exception would fail the test.
  notify_for_event(*state->services()->settings, notifier, window, available);
}

// What the service said reaches the notification server as text, never as its markup.
TEST_F(NotifyFixture, TheServicesTextsAreEscapedForTheServersMarkup) {
  window.focus = false;
  notify_for_event(*state->services()->settings, notifier, window,
                   event(EventKind::update_state, R"({"status":"available","available_version":"<b>9.9.9</b>"})"));
  notify_for_event(*state->services()->settings, notifier, window,
                   event(EventKind::control,
                         R"({"type":"server_shutdown","reason":"<a href=\"https://x.example\">升级</a> & 'q'\u0001","retry_after_seconds":30})"));
  // Stops the test before the indexing below could read past the end.
  ASSERT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(notifier.shown[0].body, "版本 &lt;b&gt;9.9.9&lt;/b&gt; 已可用，打开客户端即可下载并安装");
  EXPECT_EQ(notifier.shown[1].title, "Vexlin Vuru 服务正在维护");
  // A character is escaped once: were ampersands replaced after the brackets, "<" would end up as
  // "&amp;lt;". The control character U+0001 becomes its visible picture, 0x2400 + 0x01 = U+2401.
  EXPECT_EQ(notifier.shown[1].body,
            "&lt;a href=&quot;https://x.example&quot;&gt;升级&lt;/a&gt; &amp; &#39;q&#39;\u2401，客户端将在约 30 秒后尝试重连");
}

// A direction override or a control character in what the service said is drawn in the body, as
// the window draws it, instead of reversing or hiding the rest of it.
TEST_F(NotifyFixture, TheServicesDirectionAndControlCharactersAreShownNotObeyed) {
  window.focus = false;
  notify_for_event(*state->services()->settings, notifier, window,
                   event(EventKind::control, R"({"type":"project_stopped","message":"余额 \u202e99.00\u202c 元\u001b[2K\r"})"));
  notify_for_event(*state->services()->settings, notifier, window,
                   event(EventKind::update_state, R"({"status":"available","available_version":"2.0\u2067.1\u2069\u200f"})"));
  // C1 controls and characters that draw nothing: a zero-width space, a word joiner, a byte
  // order mark, a soft hyphen, a Hangul filler, a line separator.
  notify_for_event(*state->services()->settings, notifier, window,
                   event(EventKind::control,
                         R"({"type":"device_revoked","message":"设\u0085备\u009b2K\u200b已\u2060撤\ufeff销\u00ad\u3164\u2028"})"));
  ASSERT_EQ(notifier.shown.size(), 3u);
  // Direction controls have no picture and become U+FFFD. ESC and CR become 0x2400 + 0x1B = U+241B
  // and 0x2400 + 0x0D = U+240D, while the "[2K" after ESC is ordinary text and stays.
  EXPECT_EQ(notifier.shown[0].body, "余额 \uFFFD99.00\uFFFD 元\u241B[2K\u240D");
  EXPECT_EQ(notifier.shown[1].body, "版本 2.0\uFFFD.1\uFFFD\uFFFD 已可用，打开客户端即可下载并安装");
  // Replacement is one for one: the three invisible characters at the end give three marks, so a
  // run of them is not collapsed.
  EXPECT_EQ(notifier.shown[2].body, "设\uFFFD备\uFFFD2K\uFFFD已\uFFFD撤\uFFFD销\uFFFD\uFFFD\uFFFD");
}

TEST_F(NotifyFixture, TheCommandUsesTheStatesNotifier) {
  // The driver's state has no notification service: the command reports the platform failure.
  const auto reply = desktop.call("notification_test");
  // This code differs from the one for a disabled setting, so the call got past the settings check
  // and failed at delivery. The fixture's recording notifier is not involved.
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("code"), "DESKTOP_PLUGIN_OPERATION_FAILED");
}

}  // namespace
}  // namespace vuru::desktop::notifications
