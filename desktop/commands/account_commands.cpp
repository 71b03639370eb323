#include "desktop/commands/account_commands.hpp"

#include <utility>

#include "core/account/phone.hpp"
#include "core/auth_flows/bodies.hpp"
#include "core/auth_flows/responses.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/online_guard.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace asio = boost::asio;
namespace account = core::account;
namespace flows = core::auth_flows;

namespace account_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  return require_online_access(state, kAccountOfflineMessage);
}

}  // namespace account_commands

asio::awaitable<void> account_phone_get(AppHandle& app, ipc::Invocation invocation) {
  auto fetch = [](AppState& state) {
    core::api::ApiRequest request{"GET", std::string(account::kPhonePath)};
    return state.auth_manager()->authorized_json<account::AccountPhone>(std::move(request));
  };
  co_await reply_guarded(app, invocation, account_commands::require_online, std::move(fetch));
}

asio::awaitable<void> account_phone_sms_create(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::AccountPhoneSmsCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  if (request.scene != account::kBindPhoneScene && request.scene != account::kChangePhoneScene) {
    co_return ipc::reject(invocation,
                          core::CommandError::validation("ACCOUNT_PHONE_SCENE_INVALID", "手机号操作场景无效"));
  }
  const flows::PhoneSmsChallengeRequestBody body{std::move(request.scene), std::move(request.country_code),
                                                 std::move(request.phone_number)};
  core::api::ApiRequest post{"POST", std::string(account::kPhoneSmsChallengesPath)};
  auto challenge = co_await state->auth_manager()->authorized_json<flows::SmsChallenge>(std::move(post), body);
  ipc::reply(invocation, challenge);
}

asio::awaitable<void> account_phone_sms_verify(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::AccountPhoneSmsVerifyCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge_id = ipc::parse_uuid("challenge_id", request.challenge_id, ipc::UuidRule::account);
  if (!challenge_id) co_return ipc::reject(invocation, challenge_id.error());
  const flows::PhoneSmsVerificationRequestBody body{std::move(request.code)};
  core::api::ApiRequest post{"POST", std::string(account::kPhoneSmsChallengesPath) + "/" +
                                         challenge_id->to_string() + "/verify"};
  auto verification = co_await state->auth_manager()->authorized_json<flows::SmsVerification>(std::move(post), body);
  ipc::reply(invocation, verification);
}

asio::awaitable<void> account_phone_bind(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::AccountPhoneBindCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge_id = ipc::parse_uuid("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::account);
  if (!challenge_id) co_return ipc::reject(invocation, challenge_id.error());
  const flows::PhoneBindRequestBody body{*challenge_id};
  core::api::ApiRequest post{"POST", std::string(account::kPhoneBindPath)};
  auto bound = co_await state->auth_manager()->authorized_json<account::AccountPhoneMutationResponse>(std::move(post), body);
  ipc::reply(invocation, bound);
}

asio::awaitable<void> account_phone_change(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::AccountPhoneChangeCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge_id = ipc::parse_uuid("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::account);
  if (!challenge_id) co_return ipc::reject(invocation, challenge_id.error());
  const flows::PhoneChangeRequestBody body{std::move(request.current_password), *challenge_id};
  core::api::ApiRequest post{"POST", std::string(account::kPhoneChangePath)};
  auto changed =
      co_await state->auth_manager()->authorized_json<account::AccountPhoneMutationResponse>(std::move(post), body);
  ipc::reply(invocation, changed);
}

asio::awaitable<void> account_password_change(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::PasswordChangeCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  const flows::PasswordChangeRequestBody body{std::move(request.current_password), std::move(request.new_password)};
  core::api::ApiRequest post{"POST", std::string(account::kPasswordChangePath)};
  auto changed = co_await state->auth_manager()->authorized_json<flows::PasswordMutationResponse>(std::move(post), body);
  ipc::reply(invocation, changed);
}

}  // namespace vuru::desktop::commands
