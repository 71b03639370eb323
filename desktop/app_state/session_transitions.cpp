// Start-up initialisation, verification, the periodic re-check and logout: every change of the
// signed-in session that the application state makes itself, each under the session transition
// lock for its whole run.

#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/lifecycle/agent_host.hpp"

#include <variant>

namespace vuru::desktop {
namespace {

namespace status = core::auth::session_status;
namespace mode = core::auth::working_mode;

}  // namespace

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::initialize() {
  auto held = co_await session_transition_lock_.lock();
  co_return co_await initialize_locked();
}

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::verify_session() {
  auto held = co_await session_transition_lock_.lock();
  co_return co_await verify_locked();
}

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::recheck_session() {
  auto held = co_await session_transition_lock_.lock();
  // Decided under the lock: a start-up restore still running has settled by now, so
  // "initializing" means that the last restore could not reach the service.
  if (auth_state().status == status::kInitializing) co_return co_await initialize_locked();
  co_return co_await verify_locked();
}

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::initialize_locked() {
  if (identity_reset_required()) {
    // No request and the stored credential stays: only a restart gives this device an identity.
    set_session_status(core::auth::identity_cleared_status());
    co_return co_await snapshot();
  }
  set_session_status(core::auth::initializing_status());

  auto restored = co_await services_->auth_manager->restore_session();
  if (!restored) {
    core::CoreError error = std::move(restored).error();
    if (error.is_transient_network_failure()) {
      // The status stays "initializing" and the credential stays, so the next restore (the
      // periodic re-check, auth_restore or the next start) tries again.
      co_await services_->realtime->stop();
      co_return error;
    }
    set_session_status(core::auth::error_status(error));
    co_return error;
  }
  if (restored->has_value()) {
    co_await activate_online_context(std::move(**restored), /*explicit_login=*/false);
  } else {
    reset_profile_state();
    set_session_status(core::auth::signed_out_status());
  }
  co_return co_await snapshot();
}

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::verify_locked() {
  if (auth_state().mode != mode::kOnline) co_return co_await snapshot();

  core::auth::SessionCheck check = co_await core::auth::check_session(*services_->auth_manager);
  if (auto* confirmed = std::get_if<core::auth::SessionConfirmed>(&check)) {
    co_await activate_online_context(std::move(confirmed->snapshot), /*explicit_login=*/false);
    co_return co_await snapshot();
  }
  if (auto* ended = std::get_if<core::auth::SessionEnded>(&check)) {
    co_await sign_out_locally(std::move(ended->message));
    co_return co_await snapshot();
  }
  core::CoreError error = std::move(std::get<core::auth::SessionCheckFailed>(check).error);
  // The session, its credential and the status stay as they were; only the realtime session goes
  // until the next verification brings it back.
  if (error.is_transient_network_failure()) co_await services_->realtime->stop();
  co_return error;
}

boost::asio::awaitable<void> AppState::save_unsaved_credential() {
  // Asked of the session service, not of the auth state: a refresh whose save failed after the
  // start changes only the service's session.
  const auto held = co_await services_->auth_manager->save_unsaved_credential();
  if (!held) co_return;
  AuthStateSnapshot published;
  {
    std::unique_lock lock{auth_state_mutex_};
    auto& shown = auth_state_.session;
    if (!shown || shown->session_id != held->session_id ||
        (shown->credential_persisted == held->credential_persisted && shown->persistence_warning == held->persistence_warning))
      co_return;
    shown->credential_persisted = held->credential_persisted;
    shown->persistence_warning = held->persistence_warning;
    published = auth_state_;
  }
  publish_record(events::EventKind::auth_state, published);
}

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::logout() {
  auto held = co_await session_transition_lock_.lock();
  const bool was_online = is_online_mode();

  // Every step runs whatever the ones before reported; the outcome is chosen at the end.
  co_await services_->realtime->stop();
  auto routes = co_await services_->local_routing->clear_account_routes();
  auto runtime = co_await lifecycle::shutdown_runtime(*services_->agent_host);
  // Online, the service is told too; otherwise only memory and the stored credential are cleared.
  auto end_session = was_online ? services_->auth_manager->logout() : services_->auth_manager->clear_session();
  core::CoreResult<void> ended = co_await std::move(end_session);
  // The account cache and the cached security elevations of the device and keyring services are
  // dropped here too once those services are part of the build.
  reset_profile_state();
  set_session_status(core::auth::signed_out_status());

  core::auth::LogoutResults results{std::move(runtime), std::nullopt, std::move(ended), was_online};
  if (!routes) results.routes_error = std::move(routes).error();
  if (auto outcome = core::auth::choose_logout_outcome(std::move(results)); !outcome) {
    co_return std::move(outcome).error();
  }
  co_return co_await snapshot();
}

}  // namespace vuru::desktop
