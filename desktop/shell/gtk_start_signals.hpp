#pragma once
// Stop signals during the start. The start runs on the GTK thread before its loop, and may wait
// there on the keyring's unlock prompt for as long as the user leaves it open; the loop's own
// watches of SIGTERM and SIGINT are not served meanwhile.

#include <glib.h>

#include <atomic>
#include <thread>

namespace vuru::desktop::shell {

// Serves SIGTERM and SIGINT on a thread of its own from construction to end(). A signal ends the
// waits on unlock prompts (platform::stop_secret_service_prompts) and is remembered; the GTK loop's
// watches still see it once the loop runs.
class StartStopSignals {
 public:
  StartStopSignals();
  ~StartStopSignals();
  StartStopSignals(const StartStopSignals&) = delete;
  StartStopSignals& operator=(const StartStopSignals&) = delete;

  // Stops serving the signals and joins the thread; later calls do nothing.
  void end();
  // Whether a stop signal came before end().
  bool is_stop_requested() const { return is_stop_requested_; }

 private:
  static gboolean on_stop_signal(gpointer self);

  GMainContext* context_;
  GSource* sources_[2];
  std::atomic<bool> is_ending_{false};
  std::atomic<bool> is_stop_requested_{false};
  std::thread thread_;
};

}  // namespace vuru::desktop::shell
