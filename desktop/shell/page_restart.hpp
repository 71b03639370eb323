#pragma once
// Loading the main window's page again after its web process ended (a crash, or WebKit's memory
// limit): the page the new process loads, and how often that is tried before the window is left as
// it is. Free of GTK, so that the rules are tested without a window.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace vuru::desktop::shell {

// Why the web process ended, as the page is told: "crashed" or "memory".
enum class WebProcessEnd { crashed, exceeded_memory_limit };

// The query parameter that tells the page it was loaded again, and why.
inline constexpr std::string_view kRestartedParameter = "restarted";

// The address the main window opens: the dev server's in a build for it, else the program's own
// main page.
std::string main_window_address();

// The address to load after the page at `shown` lost its process: the same page and route (its
// fragment), with `restarted=<why>` as its only query. `shown` empty or not the program's own page
// (is_app_page) gives `main_page` so.
std::string page_after_web_process_end(std::string_view shown, std::string_view main_page, bool uses_dev_server,
                                       WebProcessEnd why);

// Bounds the page's loads after a lost process: a page that takes its process down every time it
// loads would otherwise be loaded for ever. Clock-free: the caller passes the time.
class PageRestarts {
 public:
  static constexpr std::size_t kMaxRestarts = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Whether the page may be loaded again at `now`, and if so counts the load: at most kMaxRestarts
  // within any kWindow.
  bool try_restart(std::chrono::steady_clock::time_point now);
  // The user asked for the page once the loads were used up: later ends are counted afresh.
  void clear() { restarts_.clear(); }

 private:
  std::deque<std::chrono::steady_clock::time_point> restarts_;
};

}  // namespace vuru::desktop::shell
