#include "desktop/composition/startup_tasks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "core/common/durable_write_watch.hpp"
#include "core/log/log.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/event_coordinator.hpp"

namespace vuru::desktop::composition {
namespace {

namespace asio = boost::asio;

std::string code_of(const core::CoreError& error) {
  auto code = error.code();
  return code ? std::string(*code) : std::string();
}

// The tries to save a refused credential: one at a time, whether the timer or a durable write
// started it, and at most one started by a write between two timer passes, so a stream of small
// writes (realtime cursors) never turns into a stream of keyring writes.
class CredentialSaveTries {
 public:
  // A durable write succeeded: whether it may start a try now (once per timer pass).
  bool take_room_sign() { return is_armed_.exchange(false); }
  void rearm() { is_armed_.store(true); }

  // Saves the credential again unless a try is under way.
  asio::awaitable<void> run(AppHandle& app) {
    if (is_running_.exchange(true)) co_return;
    struct Done {
      std::atomic<bool>& running;
      ~Done() { running.store(false); }
    } done{is_running_};
    auto state = app.state();
    if (state && !state->is_exiting()) co_await state->save_unsaved_credential();
  }

 private:
  std::atomic<bool> is_running_{false};
  std::atomic<bool> is_armed_{true};
};

}  // namespace

RecheckWait timer_wait(AppHandle& app) {
  return [&app](std::chrono::seconds duration) -> asio::awaitable<void> {
    asio::steady_timer timer{app.runtime().executor(), duration};
    // The timer is never cancelled; a wait that ends early only brings the next pass forward.
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  };
}

asio::awaitable<void> restore_session_on_start(AppHandle& app) {
  auto state = app.state();
  if (!state) co_return;
  auto restored = co_await state->initialize();
  if (!restored) {
    core::log::warn(core::log::kDesktopTarget, "桌面客户端恢复认证状态失败", {{"error", restored.error().display()}});
  }
}

asio::awaitable<void> recheck_session_periodically(AppHandle& app, RecheckWait wait) {
  bool last_pass_reached_service = true;
  for (;;) {
    auto state = app.state();
    if (!state || state->is_exiting()) co_return;
    const bool online = state->is_online_mode();
    co_await wait(online && last_pass_reached_service ? kOnlineRecheckInterval : kOtherRecheckInterval);
    if (state->is_exiting()) co_return;
    auto checked = co_await state->recheck_session();
    last_pass_reached_service = checked || !checked.error().is_transient_network_failure();
    if (!checked) core::log::debug(core::log::kDesktopTarget, "周期认证复核未完成", {{"code", code_of(checked.error())}});
  }
}

asio::awaitable<void> save_unsaved_credential_periodically(AppHandle& app, RecheckWait wait) {
  auto tries = std::make_shared<CredentialSaveTries>();
  // Another durable write of the client that succeeds is the sign that there may be room again.
  // The watch runs on the writing thread, so the try is posted to the runtime.
  const core::DurableWriteWatch room{[&app, tries] {
    if (!tries->take_room_sign()) return;
    asio::post(app.runtime().executor(), [&app, tries] { app.runtime().spawn(tries->run(app)); });
  }};
  for (;;) {
    auto state = app.state();
    if (!state || state->is_exiting()) co_return;
    co_await wait(kCredentialSaveRetryInterval);
    if (state->is_exiting()) co_return;
    tries->rearm();
    co_await tries->run(app);
  }
}

void spawn_session_tasks(AppHandle& app) {
  // Subscribed before the restore runs, so no session-invalidated event of the start is missed.
  spawn_event_coordinator(app);
  app.runtime().spawn(restore_session_on_start(app));
  app.runtime().spawn(recheck_session_periodically(app, timer_wait(app)));
  app.runtime().spawn(save_unsaved_credential_periodically(app, timer_wait(app)));
}

}  // namespace vuru::desktop::composition
