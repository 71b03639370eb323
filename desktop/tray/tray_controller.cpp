/*
 * Drives the tray menu from application events and turns menu clicks into application actions.
 * coordinate_events receives the events that tray_acts_on lets through and hands them one by one
 * to TrayController::apply_app_event, which updates the cache, rewrites the menu from it and then
 * decides on a native notification. Clicks travel the other way: the icon's handler calls
 * handle_menu_event, which spawns the agent, capture and sign-out coroutines, and their effect on
 * the labels comes back as events. The two paths meet in an atomic count that keeps a failed
 * sign-out from being notified twice.
 */
#include "desktop/tray/tray_controller.hpp"

#include <variant>

#include "core/agent/agent_status.hpp"
#include "core/error/command_error.hpp"
#include "core/log/log.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/notifications/native_notifications.hpp"

namespace vuru::desktop::tray {
namespace {

// Null both for a missing key and for a value that is not an object, so callers need a single
// check.
const boost::json::object* object_member(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr ? v->if_object() : nullptr;
}

// A missing key and a non-string value both read as empty, so a malformed payload lands in the
// fallback branch of whatever compares the text.
std::string text_member(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A project runs on this device while its activation status is 2 there; the window, local routing
// and this count share that rule (status 1 holds the run right but is not running yet).
bool is_running_status(const boost::json::value* v) {
  if (v == nullptr) return false;
  // Boost.JSON stores signed and unsigned integers as separate kinds, so both are tried; a double
  // such as 2.0 does not count.
  if (v->is_uint64()) return v->as_uint64() == 2;
  if (v->is_int64()) return v->as_int64() == 2;
  return false;
}

boost::asio::awaitable<core::Result<void, std::string>> not_available(AppHandle&) {
  co_return std::string("该功能尚未提供");
}

constexpr std::string_view kNoState = "应用状态尚未就绪";

// Stops a running or starting agent, else starts it; the tray follows the agent-state events.
boost::asio::awaitable<core::Result<void, std::string>> toggle_agent(AppHandle& app) {
  const auto state = app.state();
  if (!state) co_return std::string(kNoState);
  auto& lifecycle = *state->services()->agent_host;
  // The choice rests on the lifecycle's own status, not on the tray's cache, which may still trail
  // behind unprocessed events.
  const auto status = lifecycle::agent_status(lifecycle);
  if (status.phase == core::agent::phase::kRunning || status.phase == core::agent::phase::kStarting) {
    co_await lifecycle::stop_agent(lifecycle);
    co_return core::Result<void, std::string>{};
  }
  // A stop yields no result to check, whereas a failed start passes its display text on for the
  // error notification.
  auto started = co_await lifecycle::start_agent(lifecycle);
  if (!started) co_return started.error().display();
  co_return core::Result<void, std::string>{};
}

// Pauses capture when it records, resumes it when paused; the label follows control_changed.
boost::asio::awaitable<core::Result<void, std::string>> toggle_capture(AppHandle& app) {
  const auto state = app.state();
  if (!state) co_return std::string(kNoState);
  const auto& debugger = state->services()->agent_host->request_debugger();
  auto current = debugger->control_state();
  if (!current) co_return current.error().display();
  // set_paused takes the wanted value rather than toggling, hence the read before it: a paused
  // state leads to set_paused(false).
  auto changed = debugger->set_paused(!current->paused);
  if (!changed) co_return changed.error().display();
  co_return core::Result<void, std::string>{};
}

// Worded as the window's own sign-out words it, from the same command error.
boost::asio::awaitable<core::Result<void, std::string>> logout(AppHandle& app) {
  const auto state = app.state();
  if (!state) co_return std::string(kNoState);
  auto signed_out = co_await state->logout();
  if (signed_out) co_return core::Result<void, std::string>{};
  const auto failure = core::CommandError::from_core(std::move(signed_out).error());
  // Online mode is asked after the attempt: if it has ended by then, this device is signed out
  // even though the call failed, and the text says so.
  co_return logout_failure_text(!state->is_online_mode(), failure.message);
}

bool is_tray_logout_failure(const events::AppEvent& event) {
  if (event.kind != events::EventKind::notification) return false;
  const auto* payload = event.payload.if_object();
  return payload != nullptr && text_member(*payload, "code") == kLogoutFailedCode;
}

}  // namespace

TrayActions unavailable_tray_actions() { return TrayActions{not_available, not_available, not_available}; }

// Like unavailable_tray_actions, this leaves quit empty; handle_menu_event ignores the quit item
// until the caller has set it.
TrayActions app_tray_actions() { return TrayActions{toggle_agent, toggle_capture, logout}; }

// Any state not listed, including the initial "disconnected" and an empty text, reads as stopped.
std::string status_label(std::string_view control_state) {
  if (control_state == "ready") return "Agent：Ready";
  if (control_state == "connected") return "Agent：已连接";
  if (control_state == "connecting") return "Agent：正在连接";
  if (control_state == "reconnecting") return "Agent：正在重连";
  if (control_state == "terminated") return "Agent：连接已终止";
  return "Agent：已停止";
}

std::string logout_failure_text(bool signed_out_here, std::string_view reason) {
  return std::string(signed_out_here ? "已在本机退出登录，服务器未确认退出：" : "退出登录失败：") + std::string(reason);
}

std::string project_count_label(std::size_t count) { return "当前设备运行项目：" + std::to_string(count); }

// Offers a stop while the agent is still starting too, to match toggle_agent, which stops it in
// both phases.
std::string agent_toggle_label(std::string_view phase) {
  return phase == "running" || phase == "starting" ? "停止 Agent" : "启动 Agent";
}

// Finds the current device's id first, then counts the projects whose activation names that id
// with status 2. With current device "a", activations (2, "a"), (1, "a") and (2, "b") give 1. A
// tree of the wrong shape gives 0, and a malformed project is passed over.
std::size_t running_project_count(const boost::json::value& project_tree) {
  const auto* tree = project_tree.if_object();
  if (tree == nullptr) return 0;
  const auto* devices = tree->if_contains("devices");
  const auto* projects = tree->if_contains("projects");
  if (devices == nullptr || !devices->is_array() || projects == nullptr || !projects->is_array()) return 0;
  std::string current;
  for (const auto& d : devices->as_array()) {
    const auto* device = d.if_object();
    const auto* is_current = device != nullptr ? device->if_contains("is_current") : nullptr;
    if (is_current != nullptr && is_current->is_bool() && is_current->as_bool()) {
      current = text_member(*device, "id");
      break;
    }
  }
  // Without a current device nothing can run here; going on would also match activations whose
  // device_id is empty.
  if (current.empty()) return 0;
  std::size_t count = 0;
  for (const auto& p : projects->as_array()) {
    const auto* project = p.if_object();
    const auto* activation = project != nullptr ? object_member(*project, "activation") : nullptr;
    if (activation == nullptr || !is_running_status(activation->if_contains("status"))) continue;
    const auto* device_id = activation->if_contains("device_id");
    if (device_id != nullptr && device_id->is_string() && device_id->as_string() == current) ++count;
  }
  return count;
}

TrayController::TrayController(AppHandle& app, std::unique_ptr<TrayIcon> icon, TrayActions actions,
                               std::shared_ptr<notifications::Notifier> notifier,
                               std::shared_ptr<notifications::MainWindowProbe> main_window)
    : app_{app},
      icon_{std::move(icon)},
      actions_{std::move(actions)},
      notifier_{std::move(notifier)},
      main_window_{std::move(main_window)} {}

void TrayController::refresh_menu() {
  auto cache = cache_.lock();
  if (cache.poisoned()) return;
  // The item calls are made under the lock, so two refreshes never interleave their updates.
  icon_->set_label(TrayItem::status, status_label(cache->control_state));
  // Only a running agent serves: while it is stopped or starting no project runs here, however
  // many are activated on this device (the dashboard counts the same way).
  icon_->set_label(TrayItem::project_count, project_count_label(cache->phase == "running" ? cache->project_count : 0));
  icon_->set_label(TrayItem::agent_toggle, agent_toggle_label(cache->phase));
  // In phase "stopping" toggle_agent would take its start branch, so the item stays disabled until
  // the stop is over.
  icon_->set_enabled(TrayItem::agent_toggle, cache->signed_in && cache->phase != "stopping");
  icon_->set_label(TrayItem::capture_toggle, cache->capture_paused ? "恢复 Capture" : "暂停 Capture");
  icon_->set_enabled(TrayItem::capture_toggle, cache->signed_in);
  icon_->set_enabled(TrayItem::logout, cache->signed_in);
}

void TrayController::apply_app_event(const events::AppEvent& event) {
  const auto* payload = event.payload.if_object();
  // Set when an event has supplied a value the menu shows, so other events cause no menu update.
  bool touched = false;
  if (payload != nullptr) {
    auto cache = cache_.lock();
    // A poisoned cache skips the menu part alone; the notification step below still runs.
    if (!cache.poisoned()) {
      switch (event.kind) {
        case events::EventKind::auth_state:
          touched = true;
          if (text_member(*payload, "mode") == "online") {
            cache->signed_in = true;
          } else {
            // Any mode but "online" counts as signed out. The count and the pause belong to the
            // ended session and are reset; phase is left to the agent-state events.
            cache->signed_in = false;
            cache->project_count = 0;
            cache->capture_paused = false;
          }
          break;
        case events::EventKind::agent_state:
          touched = true;
          cache->phase = text_member(*payload, "phase");
          cache->control_state = text_member(*payload, "control_state");
          break;
        case events::EventKind::project_tree:
          touched = true;
          // Stored whatever the phase is, since refresh_menu does the masking: a count of 3 taken
          // while the agent starts shows as 0, then as 3 once it runs, without another tree event.
          cache->project_count = running_project_count(event.payload);
          break;
        case events::EventKind::capture:
          if (text_member(*payload, "type") == "control_changed") {
            if (const auto* state = object_member(*payload, "state")) {
              const auto* paused = state->if_contains("paused");
              // Without a boolean here the last known value stays and the menu is not rewritten.
              if (paused != nullptr && paused->is_bool()) {
                touched = true;
                cache->capture_paused = paused->as_bool();
              }
            }
          }
          break;
        default:
          break;
      }
    }
  }
  // The cache lock from the block above is released by now, as it must be: refresh_menu takes it
  // again.
  if (touched) refresh_menu();
  // The code is tested first, so that other events never use up a count. A sign-out failure that
  // finds the count at zero is notified like any other event.
  if (is_tray_logout_failure(event) && take_decided_logout_notice()) return;
  if (auto state = app_.state()) notifications::notify_for_event(*state->services()->settings, *notifier_, *main_window_, event);
}

// The agent, capture and sign-out items start coroutines on the runtime, because the handler is
// called on the GTK thread and must not wait for them. An unknown id does nothing.
void TrayController::handle_menu_event(std::string_view item_id) {
  if (item_id == "tray-show") return app_.show_main_window();
  if (item_id == "tray-agent-toggle") return app_.runtime().spawn(run_action(actions_.toggle_agent, "TRAY_AGENT_ACTION_FAILED"));
  if (item_id == "tray-capture-toggle") {
    return app_.runtime().spawn(run_action(actions_.toggle_capture, "TRAY_CAPTURE_ACTION_FAILED"));
  }
  if (item_id == "tray-logout") return app_.runtime().spawn(logout_sequence());
  if (item_id == "tray-quit" && actions_.quit) return actions_.quit(app_);
}

// Takes action and code by value so that the coroutine keeps its own copies after
// handle_menu_event has returned. Success is silent: the labels follow from the events the action
// causes.
boost::asio::awaitable<void> TrayController::run_action(TrayActions::Action action, std::string code) {
  auto done = co_await action(app_);
  if (done) co_return;
  if (auto state = app_.state()) {
    state->publish(events::AppEvent::notification(events::AppNotification{"error", std::move(code), done.error()}));
  }
}

boost::asio::awaitable<void> TrayController::logout_sequence() {
  auto done = co_await actions_.logout(app_);
  const auto state = app_.state();
  if (!done && state) {
    auto notice = events::AppEvent::notification(events::AppNotification{"error", std::string(kLogoutFailedCode), done.error()});
    // The window comes forward next, and by the time the event coordinator reaches this event the
    // window has the focus and the notification would be dropped: it is decided here, before the
    // window is shown, and the coordinator passes this one event over.
    notifications::notify_for_event(*state->services()->settings, *notifier_, *main_window_, notice);
    // Raised before the publish: the coordinator may pick the event up at once, and with the count
    // still at zero it would notify a second time.
    decided_logout_notices_.fetch_add(1);
    state->publish(std::move(notice));
  }
  // Reached after success and failure alike, and after the notification decision, which depends on
  // the window not having come forward yet.
  app_.show_main_window();
}

// Lowers the count by one if it is above zero. A plain fetch_sub could wrap the unsigned count
// from 0 to its maximum, after which every later failure would be taken as decided.
bool TrayController::take_decided_logout_notice() {
  auto pending = decided_logout_notices_.load();
  while (pending > 0) {
    // A failed exchange reloads pending with the current count, so the loop ends once another
    // caller has taken the last one.
    if (decided_logout_notices_.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

core::Result<std::shared_ptr<TrayController>, std::string> build(AppHandle& app, TrayFactory& factory,
                                                                 TrayActions actions,
                                                                 std::shared_ptr<notifications::Notifier> notifier,
                                                                 std::shared_ptr<notifications::MainWindowProbe> main_window) {
  // The menu handler needs the controller, which needs the icon: the handler reaches it through
  // a holder that is filled right after.
  auto holder = std::make_shared<std::weak_ptr<TrayController>>();
  // A click that arrives before the holder is filled, or after the controller is gone, finds
  // nothing to lock and is dropped. The weak pointer also keeps the handler from owning the
  // controller that owns the icon.
  auto icon = factory.create([holder](std::string_view id) {
    if (auto controller = holder->lock()) controller->handle_menu_event(id);
  });
  if (!icon) return std::move(icon).error();
  auto controller = std::make_shared<TrayController>(app, std::move(*icon), std::move(actions), std::move(notifier),
                                                     std::move(main_window));
  *holder = controller;
  // Writes the default cache into the new menu, so it shows a stopped agent and a signed-out user
  // until the first events arrive.
  controller->refresh_menu();
  return controller;
}

// Must stay in step with apply_app_event: a kind refused here never reaches its switch. The
// control and update-state events change no label and pass for the notification decision alone.
bool tray_acts_on(const events::AppEvent& event) {
  const auto* payload = event.payload.if_object();
  if (payload == nullptr) return false;
  switch (event.kind) {
    case events::EventKind::auth_state:
    case events::EventKind::agent_state:
    case events::EventKind::project_tree:
    case events::EventKind::control:
    case events::EventKind::update_state:
    case events::EventKind::notification:
      return true;
    case events::EventKind::capture: {
      const auto* type = payload->if_contains("type");
      // Compared in place, without the copy text_member would make, because this filter also runs
      // for the frequent per-request capture events.
      return type != nullptr && type->is_string() && type->get_string() == "control_changed";
    }
    default:
      return false;
  }
}

// The coroutine holds a share of the controller, which therefore lives at least until the channel
// closes. Events are applied one after another, so the cache ends with the latest value received.
boost::asio::awaitable<void> coordinate_events(std::shared_ptr<TrayController> tray, events::EventReceiver events) {
  // The rest pass by without a copy, and without waking this task while it waits.
  events.keep_only(tray_acts_on);
  while (true) {
    auto next = co_await events.recv();
    if (std::holds_alternative<core::sync::Closed>(next)) co_return;
    if (const auto* lagged = std::get_if<core::sync::Lagged>(&next)) {
      // Lost events are not fetched again: a cache field keeps its old value until the next event
      // of its kind.
      core::log::warn(core::log::kDesktopTarget, "桌面内部事件协调器处理滞后", {{"skipped", std::to_string(lagged->lost)}});
      continue;
    }
    tray->apply_app_event(std::get<events::AppEvent>(next));
  }
}

}  // namespace vuru::desktop::tray
