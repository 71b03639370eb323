#pragma once
// Shell: the desktop's own operations: the worker runtime, the main window, event emission to
// the pages, the opener, auto-start, restart and exit. AppHandle: the shell with the managed state
// and the command families' contexts, what the session's commands, tasks and handlers reach the
// desktop through; a family's command that ends in a shell operation gets the Shell beside its
// context, never the state. The GTK shell implements AppHandle; tests use a stub without any
// window (tests/common/desktop_driver).
//
// Thread rules: every operation may be called from any thread. The GTK implementation applies
// window and page operations on the GTK thread by posting there; it never blocks a worker on it.

#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "desktop/app/worker_runtime.hpp"

namespace vuru::desktop {

class AppState;
class AutostartEntry;
namespace commands {
struct CommandContexts;
}

struct WindowError {
  enum class Kind { not_found, platform };
  Kind kind = Kind::platform;
  std::string text;  // the platform's error text for Kind::platform
};

// Event names the shell accepts: non-empty, letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

class Shell {
 public:
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  WorkerRuntime& runtime() const noexcept { return runtime_; }
  AutostartEntry& autostart() const noexcept { return autostart_; }
  // The command-line arguments of this process, the program path first.
  const std::vector<std::string>& args() const noexcept { return args_; }

  // Delivers the event to the page of every web view. Fails, delivering nothing, when the name is
  // refused; delivery failures are not reported.
  core::Result<void, std::string> emit(std::string_view event, const boost::json::value& payload);
  // Whether a page listens to `event` now; an event no page listens to is dropped on delivery,
  // so the forwarder passes it over before it gets there. Called on any thread, under the event
  // channel's lock: quick, and never sends an event. Without pages to ask: always.
  virtual bool is_listened(std::string_view /*event*/) const { return true; }

  // Shows, un-minimises and focuses the window "main"; does nothing without one.
  virtual void show_main_window() = 0;
  // Hides the window "main".
  virtual core::Result<void, WindowError> hide_main_window() = 0;
  // Whether the window "main" is shown; not_found without one.
  virtual core::Result<bool, WindowError> is_main_window_visible() { return WindowError{WindowError::Kind::not_found, {}}; }
  // Asks the web view of the window "main" to open its web inspector (developer extras turned on
  // first). The request goes to the GUI loop and is not awaited; not_found without the window.
  virtual core::Result<void, WindowError> open_main_window_devtools() { return WindowError{WindowError::Kind::not_found, {}}; }
  // Opens an address in the user's default browser; fails with the opener's error text.
  virtual core::Result<void, std::string> open_url(std::string_view url) = 0;
  // Opens a local directory with the system's default handler (the file manager); fails with the
  // opener's error text.
  virtual core::Result<void, std::string> open_directory(const std::filesystem::path& directory) = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // Replaces this process with a fresh start of `program` (restart.hpp) with this process's
  // arguments. Returns only when it did not: false when the exec failed; an implementation that
  // takes the call instead (the test driver records it) returns true.
  virtual bool restart(const std::filesystem::path& program);

 protected:
  Shell(WorkerRuntime& runtime, AutostartEntry& autostart, std::vector<std::string> args)
      : runtime_{runtime}, autostart_{autostart}, args_{std::move(args)} {}

  // `event` has passed the name check.
  virtual void deliver_event(std::string_view event, const boost::json::value& payload) = 0;

 private:
  WorkerRuntime& runtime_;
  AutostartEntry& autostart_;
  std::vector<std::string> args_;
};

class AppHandle : public Shell {
 public:
  // The managed AppState, or null before the setup step has registered it.
  std::shared_ptr<AppState> state() const;
  // Manages `state`; the command contexts built over the one before are let go with it.
  void manage(std::shared_ptr<AppState> state);
  // The command families' contexts (commands/command_contexts.hpp), or null before the shell has
  // registered the ones it built over the managed state.
  std::shared_ptr<const commands::CommandContexts> command_contexts() const;
  void manage_command_contexts(std::shared_ptr<const commands::CommandContexts> contexts);

 protected:
  using Shell::Shell;

 private:
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<const commands::CommandContexts> contexts_;
};

}  // namespace vuru::desktop
