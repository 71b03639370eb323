#pragma once
// The tray: a copy of the state the menu shows (agent phase and connection, the projects running
// on this device, whether someone is signed in and whether capture is paused), kept in step with
// the application's events, and the menu's actions. Labels change only through events, so the
// menu always shows what the application has published.
//
// An application indicator cannot report a click on the icon itself: on this desktop the menu's
// "打开 Vexlin Vuru" item (and a middle click, where the indicator host supports it) shows the
// window instead of a left click.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/sync/poisonable.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/notifications/notifier.hpp"
#include "desktop/tray/tray_icon.hpp"

namespace vuru::desktop::tray {

struct TrayCache {
  std::string phase = "stopped";
  std::string control_state = "disconnected";
  std::size_t project_count = 0;  // projects active on this device; shown while the agent runs
  bool signed_in = false;
  bool capture_paused = false;
  friend bool operator==(const TrayCache&, const TrayCache&) = default;
};

// The actions behind the agent, capture and logout items. Each fails with a user-facing text,
// which the tray publishes as an error notification.
struct TrayActions {
  using Action = std::function<boost::asio::awaitable<core::Result<void, std::string>>(AppHandle&)>;
  Action toggle_agent;
  Action toggle_capture;
  Action logout;
  // Starts the program's stop sequence; the menu item does nothing without it.
  std::function<void(AppHandle&)> quit;
};

inline constexpr std::string_view kLogoutFailedCode = "TRAY_LOGOUT_FAILED";

// The text of a sign-out the service did not confirm, the same as the window's sign-out shows:
// `signed_out_here` when this device is signed out all the same; `reason` is the command error's
// message.
std::string logout_failure_text(bool signed_out_here, std::string_view reason);

// Actions that report their subsystem as not available (for tests of the menu alone).
TrayActions unavailable_tray_actions();
// The application's actions: the agent started or stopped, capture paused or resumed, sign-out.
TrayActions app_tray_actions();

// The menu's labels for a cache.
std::string status_label(std::string_view control_state);
std::string project_count_label(std::size_t count);
std::string agent_toggle_label(std::string_view phase);

// Projects of the tree active on the current device (0 without one): activation status 1 or 2
// with its device_id, the rule the agent serves by and the window counts by.
std::size_t running_project_count(const boost::json::value& project_tree);

class TrayController {
 public:
  TrayController(AppHandle& app, std::unique_ptr<TrayIcon> icon, TrayActions actions,
                 std::shared_ptr<notifications::Notifier> notifier,
                 std::shared_ptr<notifications::MainWindowProbe> main_window);

  // Writes the cache into the five changing items; does nothing while the cache lock is poisoned.
  void refresh_menu();

  // Applies one event: the cache (auth-state, agent-state, project-tree, capture control
  // changes) and the menu, then the native-notification decision. Events in the order received.
  void apply_app_event(const events::AppEvent& event);

  // The menu's handler: shows the window at once; starts the other actions as tasks.
  void handle_menu_event(std::string_view item_id);

  TrayCache cache() const { return cache_.read_or(TrayCache{}); }
  void poison_cache_for_test() noexcept { cache_.poison_for_test(); }

 private:
  boost::asio::awaitable<void> run_action(TrayActions::Action action, std::string code);
  // Signs out; a failure is published as "TRAY_LOGOUT_FAILED", its native notification decided
  // before the window is shown; the window is shown in either case.
  boost::asio::awaitable<void> logout_sequence();
  // True once for each logout failure whose notification logout_sequence decided itself.
  bool take_decided_logout_notice();

  AppHandle& app_;
  std::unique_ptr<TrayIcon> icon_;
  TrayActions actions_;
  std::shared_ptr<notifications::Notifier> notifier_;
  std::shared_ptr<notifications::MainWindowProbe> main_window_;
  core::sync::PoisonableMutex<TrayCache> cache_;
  std::atomic<unsigned> decided_logout_notices_{0};
};

// Builds the icon and its menu and the controller around them; a failure of the platform is
// returned (setup then fails).
core::Result<std::shared_ptr<TrayController>, std::string> build(AppHandle& app, TrayFactory& factory,
                                                                 TrayActions actions,
                                                                 std::shared_ptr<notifications::Notifier> notifier,
                                                                 std::shared_ptr<notifications::MainWindowProbe> main_window);

// The events the tray acts on (apply_app_event reads them): the menu's inputs and those that may
// become a native notification. Of the capture changes, one or two per tunnelled request, only
// the control state.
bool tray_acts_on(const events::AppEvent& event);

// The desktop's internal event coordinator: hands every event the tray acts on to it, in order,
// until the channel closes; a lag is logged and skipped.
boost::asio::awaitable<void> coordinate_events(std::shared_ptr<TrayController> tray, events::EventReceiver events);

}  // namespace vuru::desktop::tray
