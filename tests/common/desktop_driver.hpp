#pragma once
// DesktopDriver: the desktop program without a window, for tests that drive the real commands.
// It is an application handle whose window, opener, auto-start and exit are recorded stubs, with
// a worker runtime that has no threads of its own: the test runs queued tasks with
// run_until_idle(). Invocations go through the same admission and dispatcher as the page's calls
// (window "main", a page the program serves itself):
//
//   DesktopDriver desktop;
//   desktop.manage_state();                        // AppState with settings in a temp folder
//   auto reply = desktop.call("settings_update", R"({"request":{"close_to_tray":false}})");
//   EXPECT_TRUE(reply.resolved);

#include <boost/json/value.hpp>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app/app_handle.hpp"
#include "desktop/app/worker_runtime.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/autostart/autostart.hpp"
#include "desktop/ipc/event_plugin.hpp"
#include "desktop/ipc/invocation.hpp"
#include "desktop/ipc/ipc_router.hpp"

namespace vuru::testing {

// An auto-start entry in memory; `failure` makes every operation fail with that text.
class MemoryAutostart final : public desktop::AutostartEntry {
 public:
  bool enabled = false;
  std::optional<std::string> failure;

  core::Result<bool, std::string> is_enabled() override;
  core::Result<void, std::string> enable() override;
  core::Result<void, std::string> disable() override;
};

// How one call was settled.
struct IpcReply {
  bool resolved = false;
  std::string json;  // the reply value as JSON text

  boost::json::value value() const;
};

// One event delivered to the pages.
struct EmittedEvent {
  std::string name;
  std::string payload;  // JSON text
};

namespace detail {
// Built before the AppHandle base, which keeps references to both. The replies come first: the
// runtime's destruction drops the tasks still parked, whose replies then settle into them.
struct DriverParts {
  mutable std::mutex mutex_;  // guards replies_ and the driver's events_
  std::vector<std::optional<IpcReply>> replies_;
  desktop::WorkerRuntime driver_runtime{0};
  MemoryAutostart autostart_entry;
};
}  // namespace detail

class DesktopDriver final : private detail::DriverParts,
                            public desktop::AppHandle,
                            public desktop::ipc::BuiltinPlugins {
 public:
  explicit DesktopDriver(std::vector<std::string> args = {"vexlin-vuru"});
  ~DesktopDriver() override;

  // Registers an AppState whose settings file lives in this driver's temporary folder (or at
  // `settings_path`). Returns it.
  std::shared_ptr<desktop::AppState> manage_state(std::optional<std::filesystem::path> settings_path = std::nullopt);
  // Registers `state` and the command contexts over it, as the shell does after setup.
  void register_state(std::shared_ptr<desktop::AppState> state);
  const std::filesystem::path& temp_folder() const noexcept { return temp_; }

  // Hands a call to the shell's router; returns its index for reply(). `payload_json` is the
  // arguments object as the page sends it.
  std::size_t invoke(std::string_view name, std::string_view payload_json = "{}");
  // The same with a raw byte body instead of JSON arguments.
  std::size_t invoke_bytes(std::string_view name, std::vector<std::uint8_t> bytes);
  // How the call was settled so far; nothing while it is pending.
  std::optional<IpcReply> reply(std::size_t call) const;
  // invoke(), run_until_replied(), then the reply (a test failure and an empty reply when none came).
  IpcReply call(std::string_view name, std::string_view payload_json = "{}");

  // Runs every task that is ready, until none is and no work on the shared blocking pool is in hand.
  void run_until_idle();
  // Runs tasks until the call has a reply, also while work on a blocking pool keeps the loop busy.
  void run_until_replied(std::size_t call);
  // Runs tasks until `done` holds, also while work on a blocking pool is still to come back; a test
  // failure after 30 s without it.
  void run_until(const std::function<bool()>& done);

  // Every event emitted to the pages, in order (whether or not a page listens).
  std::vector<EmittedEvent> events() const;
  // From now on the pages listen to `names` alone (is_listened); until then, to every event.
  void listen_only(std::vector<std::string> names);
  bool is_listened(std::string_view event) const override;

  // Who the calls come from; change it to call from another window or a remote page.
  desktop::ipc::Caller caller{"main", "main", true, "vuru://localhost/index.html"};

  // The stub window "main" and the other platform stubs.
  bool has_main_window = true;
  bool main_window_visible = false;
  int show_count = 0;
  int devtools_open_count = 0;  // open requests that found the window
  std::optional<std::string> hide_failure;
  std::optional<std::string> open_failure;
  std::vector<std::string> opened_urls;
  std::vector<std::filesystem::path> opened_directories;
  // The dialog plug-in's "open" and "save": each call takes the next answer (none: cancelled) and
  // files it with the state as that kind of dialog would; the commands asked are recorded.
  std::deque<std::optional<std::string>> dialog_answers;
  std::vector<std::string> dialog_commands;
  std::optional<int> exit_code;  // the last exit requested
  int exit_count = 0;
  std::vector<std::filesystem::path> restarts;  // the programs restarts were asked for, in order
  using detail::DriverParts::autostart_entry;

  // AppHandle.
  void show_main_window() override;
  core::Result<void, desktop::WindowError> hide_main_window() override;
  core::Result<bool, desktop::WindowError> is_main_window_visible() override;
  core::Result<void, desktop::WindowError> open_main_window_devtools() override;
  core::Result<void, std::string> open_url(std::string_view url) override;
  core::Result<void, std::string> open_directory(const std::filesystem::path& directory) override;
  void exit(int code) override;
  bool restart(const std::filesystem::path& program) override;

  // BuiltinPlugins: the event and dialog plug-ins; every other built-in command is not found.
  bool run(std::string_view plugin, std::string_view command, desktop::AppHandle& app,
           desktop::ipc::Invocation& invocation) override;

 protected:
  void deliver_event(std::string_view event, const boost::json::value& payload) override;

 private:
  desktop::ipc::Reply make_reply(std::size_t call);

  std::filesystem::path temp_;
  desktop::ipc::EventPlugin event_plugin_;
  std::vector<EmittedEvent> events_;
  std::optional<std::vector<std::string>> listened_;  // guarded by mutex_; empty: every event
};

}  // namespace vuru::testing
