/*
 * Lets a test drive the desktop commands on its own thread and look at what they did. invoke() and
 * invoke_bytes() reserve a slot in replies_, then route the call; the reply handler fills that
 * slot, at once or from a later task. Tasks on the driver's loop advance only while one of the
 * run_until functions is running. The mutex guards the replies, the events and the listened names,
 * while the window, opener and dialog fields are plain members without a lock. A state has to be
 * registered before calls to commands that need one.
 */
#include "tests/common/desktop_driver.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdlib>

#include "core/json/json.hpp"
#include "desktop/app/blocking_pool.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/composition/command_contexts.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/ipc/permissions.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "desktop/shell/dialog_options.hpp"

namespace vuru::testing {

// The type returned decides the outcome: the text is the error, the bool the value. In all three
// operations a set failure comes first and leaves the entry unchanged.
core::Result<bool, std::string> MemoryAutostart::is_enabled() {
  if (failure) return *failure;
  return enabled;
}

core::Result<void, std::string> MemoryAutostart::enable() {
  if (failure) return *failure;
  enabled = true;
  return {};
}

core::Result<void, std::string> MemoryAutostart::disable() {
  if (failure) return *failure;
  enabled = false;
  return {};
}

// The parser throws on incomplete JSON, so this throws for a default reply, whose text is empty.
boost::json::value IpcReply::value() const { return boost::json::parse(json); }

DesktopDriver::DesktopDriver(std::vector<std::string> args)
    : desktop::AppHandle{detail::DriverParts::driver_runtime, detail::DriverParts::autostart_entry, std::move(args)} {
  // mkdtemp writes the unique name over the six X characters, so it needs a mutable string, which
  // afterwards holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "vuru-desktop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder";
  temp_ = pattern;
}

DesktopDriver::~DesktopDriver() {
  // Work on the shared blocking pool posts back to this driver's loop: let it land first.
  desktop::BlockingPool::shared().wait_until_idle();
  // Tasks hold references to this handle: drop them before anything else goes.
  detail::DriverParts::driver_runtime.stop();
  // Lets go of the handle's state before the folder with its settings file is deleted.
  manage(nullptr);
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(temp_, ec);
}

std::shared_ptr<desktop::AppState> DesktopDriver::manage_state(std::optional<std::filesystem::path> settings_path) {
  auto path = settings_path.value_or(temp_ / "Vexlin" / "Vuru" / "settings.json");
  auto state =
      desktop::composition::headless_app_state_for_test(desktop::settings::SettingsStore::load_from(path));
  register_state(state);
  return state;
}

// Both registrations take the same state, so what app.state() returns and what the command
// contexts use stay one object.
void DesktopDriver::register_state(std::shared_ptr<desktop::AppState> state) {
  manage(state);
  manage_command_contexts(desktop::composition::contexts_over(state));
}

desktop::ipc::Reply DesktopDriver::make_reply(std::size_t call) {
  // Keeps an index, not a reference, because a later call may make replies_ grow and move. The
  // pointer goes to the base part, which outlives the driver's own members, since a reply can
  // still settle while the runtime is being destroyed.
  return desktop::ipc::Reply{[parts = static_cast<detail::DriverParts*>(this), call](bool resolved, std::string json) {
    std::lock_guard lock{parts->mutex_};
    parts->replies_[call] = IpcReply{resolved, std::move(json)};
  }};
}

std::size_t DesktopDriver::invoke(std::string_view name, std::string_view payload_json) {
  std::size_t call;
  {
    // The slot must exist before routing, which may settle the call at once. The lock ends with
    // this block because the reply handler takes the same mutex and would otherwise deadlock.
    std::lock_guard lock{mutex_};
    call = replies_.size();
    replies_.emplace_back();
  }
  auto payload = core::json::parse_value(payload_json, core::json::MemberOrder::as_written);
  // Nothing is routed for bad JSON, so the returned index stays without a reply.
  if (!payload) {
    ADD_FAILURE() << "invalid payload JSON: " << payload.error().text();
    return call;
  }
  desktop::ipc::Invocation invocation{std::string(name), std::move(*payload), caller.webview_label, make_reply(call)};
  desktop::ipc::route_invocation(*this, *this, desktop::commands::permission_table(), caller, std::move(invocation));
  return call;
}

std::size_t DesktopDriver::invoke_bytes(std::string_view name, std::vector<std::uint8_t> bytes) {
  std::size_t call;
  {
    std::lock_guard lock{mutex_};
    call = replies_.size();
    replies_.emplace_back();
  }
  desktop::ipc::Invocation invocation{std::string(name), desktop::ipc::BytesPayload{std::move(bytes)},
                                      caller.webview_label, make_reply(call)};
  desktop::ipc::route_invocation(*this, *this, desktop::commands::permission_table(), caller, std::move(invocation));
  return call;
}

std::optional<IpcReply> DesktopDriver::reply(std::size_t call) const {
  std::lock_guard lock{mutex_};
  // An index that was never handed out looks the same as a pending call.
  return call < replies_.size() ? replies_[call] : std::nullopt;
}

IpcReply DesktopDriver::call(std::string_view name, std::string_view payload_json) {
  const std::size_t index = invoke(name, payload_json);
  run_until_replied(index);
  auto r = reply(index);
  if (!r) {
    ADD_FAILURE() << "no reply to " << name;
    return {};
  }
  return *r;
}

void DesktopDriver::run_until_idle() {
  auto& context = detail::DriverParts::driver_runtime.context();
  for (;;) {
    // A context that ran out of work stays stopped, and poll() would return 0 at once without this
    // restart.
    context.restart();
    while (context.poll() > 0) {
    }
    // A blocking task posts its answer back before it stops counting as in hand.
    if (desktop::BlockingPool::shared().in_flight() == 0) break;
    context.restart();
    // Sleeps until the pool posts something, 5 ms at most, instead of spinning.
    context.run_one_for(std::chrono::milliseconds(5));
  }
}

void DesktopDriver::run_until_replied(std::size_t call) {
  run_until_idle();
  // Work handed to a blocking pool keeps the loop busy until its answer is posted back.
  auto& context = detail::DriverParts::driver_runtime.context();
  context.restart();
  // run_one() blocks for the next task and returns 0 once the loop has no work left. The loop can
  // therefore end without a reply, which call() reports as a failure.
  while (!reply(call) && context.run_one() > 0) {
  }
}

void DesktopDriver::run_until(const std::function<bool()>& done) {
  auto& context = detail::DriverParts::driver_runtime.context();
  context.restart();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the awaited state was not reached";
      return;
    }
    // The wait is cut at 200 ms so that the condition and the deadline are checked again even when
    // no task arrives.
    context.run_one_for(std::chrono::milliseconds(200));
  }
}

std::vector<EmittedEvent> DesktopDriver::events() const {
  std::lock_guard lock{mutex_};
  return events_;
}

void DesktopDriver::show_main_window() {
  ++show_count;
  if (has_main_window) main_window_visible = true;
}

core::Result<void, desktop::WindowError> DesktopDriver::hide_main_window() {
  // A missing window wins over hide_failure, and either error leaves the visibility as it was.
  if (!has_main_window) return desktop::WindowError{desktop::WindowError::Kind::not_found, {}};
  if (hide_failure) return desktop::WindowError{desktop::WindowError::Kind::platform, *hide_failure};
  main_window_visible = false;
  return {};
}

core::Result<void, desktop::WindowError> DesktopDriver::open_main_window_devtools() {
  if (!has_main_window) return desktop::WindowError{desktop::WindowError::Kind::not_found, {}};
  ++devtools_open_count;
  return {};
}

core::Result<bool, desktop::WindowError> DesktopDriver::is_main_window_visible() {
  if (!has_main_window) return desktop::WindowError{desktop::WindowError::Kind::not_found, {}};
  return main_window_visible;
}

core::Result<void, std::string> DesktopDriver::open_url(std::string_view url) {
  // One failure text serves both openers, and a refused request is not recorded.
  if (open_failure) return *open_failure;
  opened_urls.emplace_back(url);
  return {};
}

core::Result<void, std::string> DesktopDriver::open_directory(const std::filesystem::path& directory) {
  if (open_failure) return *open_failure;
  opened_directories.push_back(directory);
  return {};
}

void DesktopDriver::exit(int code) {
  // Only records the request; the test process goes on.
  exit_code = code;
  ++exit_count;
}

bool DesktopDriver::restart(const std::filesystem::path& program) {
  restarts.push_back(program);
  return true;
}

// True means that the command was taken here, even if it was rejected; false means that there is
// no such built-in command.
bool DesktopDriver::run(std::string_view plugin, std::string_view command, desktop::AppHandle& app,
                        desktop::ipc::Invocation& invocation) {
  if (plugin == "event") return event_plugin_.run(command, app, invocation);
  if (plugin == "dialog" && (command == "open" || command == "save")) {
    desktop::ipc::Parameters p{app, invocation};
    const auto options = p.optional<desktop::shell::DialogOptions>("options").value_or(desktop::shell::DialogOptions{});
    // Checked before anything is recorded, so malformed options use up no prepared answer.
    if (!p.ok()) {
      p.reject(invocation);
      return true;
    }
    dialog_commands.emplace_back(command);
    std::optional<std::string> answer;
    if (!dialog_answers.empty()) {
      answer = std::move(dialog_answers.front());
      dialog_answers.pop_front();
    }
    // An empty queue and a queued empty answer both count as a cancelled dialog and resolve to
    // null.
    if (!answer) {
      invocation.reply.resolve(nullptr);
      return true;
    }
    const bool save = command == "save";
    if (auto state = app.state()) {
      // Granted before the reply, so the page can use the path as soon as it has it. The directory
      // option counts only for "open"; a "save" with it set is still a file.
      state->services()->dialog_grants->grant(desktop::dialog_path_kind(save, !save && options.directory.value_or(false)), *answer);
    }
    invocation.reply.resolve(boost::json::string(*answer));
    return true;
  }
  return false;
}

void DesktopDriver::listen_only(std::vector<std::string> names) {
  std::lock_guard lock{mutex_};
  listened_ = std::move(names);
}

bool DesktopDriver::is_listened(std::string_view event) const {
  std::lock_guard lock{mutex_};
  // Without a list every event is listened to, but a list with no names means none is.
  return !listened_ || std::find(listened_->begin(), listened_->end(), event) != listened_->end();
}

void DesktopDriver::deliver_event(std::string_view event, const boost::json::value& payload) {
  std::lock_guard lock{mutex_};
  events_.push_back(EmittedEvent{std::string(event), desktop::ipc::json_text(payload)});
}

}  // namespace vuru::testing
