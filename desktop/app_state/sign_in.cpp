// The three sign-ins of the application state: password login, registration and SMS login. Each
// runs its exchange with the service (core/auth_flows/sign_in.hpp) under the session transition
// lock and then the completion they share.
//
// The previous account goes only once the new sign-in has succeeded (the service answered with a
// token response for this installation that passes the session service's checks): its routes are
// cleared and, for password login, its realtime session stopped then, so a mistyped password
// leaves the signed-in account as it was. The identity check still comes first, before any
// request.

#include "desktop/app_state/app_state.hpp"

#include <utility>

#include "core/auth/session_flows.hpp"
#include "core/auth_flows/sign_in.hpp"
#include "core/log/log.hpp"
#include "desktop/app_state/manager_controls.hpp"

namespace vuru::desktop {
namespace {

// The wall clock in UTC for the challenge expiry and the token check.
core::Timestamp utc_now() { return core::Timestamp::now_utc(); }

// `exchange` is not started yet: it runs only after the lock is held and the identity checked.
// Callers pass it as a named local: g++ 12 can destroy a temporary inside a co_await twice.
boost::asio::awaitable<core::CoreResult<AppSnapshot>> complete_sign_in(
    AppState& state, boost::asio::awaitable<core::CoreResult<core::auth::TokenResponse>> exchange,
    bool stop_realtime) {
  auto held = co_await state.session_transition_lock().lock();
  if (state.identity_reset_required()) {
    co_return core::CoreError::device_identity(std::string(core::auth::kIdentityClearedMessage));
  }

  auto response = co_await std::move(exchange);
  if (!response) co_return std::move(response).error();

  // The checks the installation repeats below; a response that fails them ends the sign-in before
  // anything of the previous account is touched.
  const core::auth::Clock clock{&utc_now};
  if (auto valid = core::auth::validate_token_response(*response, state.services()->device_identity->installation_id(), clock);
      !valid) {
    co_return std::move(valid).error();
  }

  // The new sign-in has succeeded: the previous account goes. Routes first, since only their
  // clearing can fail, and then nothing has stopped yet.
  if (auto cleared = co_await state.services()->local_routing->clear_account_routes(); !cleared) {
    core::log::warn(core::log::kDesktopTarget, "登录时清空旧账号本机路由失败", {{"error", cleared.error()}});
    co_return core::CoreError::invalid_config(std::move(cleared).error());
  }
  if (stop_realtime) co_await state.services()->realtime->stop();

  auto installed = co_await state.services()->auth_manager->accept_token_response(std::move(response).value());
  if (!installed) co_return std::move(installed).error();
  co_await state.activate_online_context(std::move(installed).value(), /*explicit_login=*/true);
  co_return co_await state.snapshot();
}

}  // namespace

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::login(core::auth_flows::PasswordLoginInput input) {
  // Named, not a temporary inside the co_await (see complete_sign_in).
  auto exchange = core::auth_flows::password_login_exchange(services_->auth_manager->api_client(),
                                                            *services_->device_identity, std::move(input),
                                                            core::auth::Clock{&utc_now});
  co_return co_await complete_sign_in(*this, std::move(exchange), /*stop_realtime=*/true);
}

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::register_account(
    core::auth_flows::RegistrationInput input) {
  auto exchange = core::auth_flows::registration_exchange(services_->auth_manager->api_client(),
                                                          *services_->device_identity, std::move(input),
                                                          core::auth::Clock{&utc_now});
  co_return co_await complete_sign_in(*this, std::move(exchange), /*stop_realtime=*/false);
}

boost::asio::awaitable<core::CoreResult<AppSnapshot>> AppState::sms_login(core::auth_flows::SmsLoginInput input) {
  auto exchange = core::auth_flows::sms_login_exchange(services_->auth_manager->api_client(),
                                                       *services_->device_identity, std::move(input),
                                                       core::auth::Clock{&utc_now});
  co_return co_await complete_sign_in(*this, std::move(exchange), /*stop_realtime=*/false);
}

}  // namespace vuru::desktop
