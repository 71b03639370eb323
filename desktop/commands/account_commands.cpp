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

namespace {

// POSTs `body` to `path` as the signed-in user and replies with the answer, read as `Answer`.
template <class Answer, class Body>
asio::awaitable<void> post_and_reply(AppState& state, ipc::Invocation& invocation, std::string path, const Body& body) {
  core::api::ApiRequest post{"POST", std::move(path)};
  auto answer = co_await state.auth_manager()->authorized_json<Answer>(std::move(post), body);
  ipc::reply(invocation, answer);
}

}  // namespace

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
  std::string path(account::kPhoneSmsChallengesPath);
  co_await post_and_reply<flows::SmsChallenge>(*state, invocation, std::move(path), body);
}

asio::awaitable<void> account_phone_sms_verify(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::AccountPhoneSmsVerifyCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge_id = ipc::parse_uuid("challenge_id", request.challenge_id, ipc::UuidRule::account);
  if (!challenge_id) co_return ipc::reject(invocation, challenge_id.error());
  const flows::PhoneSmsVerificationRequestBody body{std::move(request.code)};
  std::string path = std::string(account::kPhoneSmsChallengesPath) + "/" + challenge_id->to_string() + "/verify";
  co_await post_and_reply<flows::SmsVerification>(*state, invocation, std::move(path), body);
}

asio::awaitable<void> account_phone_bind(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::AccountPhoneBindCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge_id = ipc::parse_uuid("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::account);
  if (!challenge_id) co_return ipc::reject(invocation, challenge_id.error());
  const flows::PhoneBindRequestBody body{*challenge_id};
  std::string path(account::kPhoneBindPath);
  co_await post_and_reply<account::AccountPhoneMutationResponse>(*state, invocation, std::move(path), body);
}

asio::awaitable<void> account_phone_change(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::AccountPhoneChangeCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge_id = ipc::parse_uuid("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::account);
  if (!challenge_id) co_return ipc::reject(invocation, challenge_id.error());
  const flows::PhoneChangeRequestBody body{std::move(request.current_password), *challenge_id};
  std::string path(account::kPhoneChangePath);
  co_await post_and_reply<account::AccountPhoneMutationResponse>(*state, invocation, std::move(path), body);
}

asio::awaitable<void> account_password_change(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<account::PasswordChangeCommandRequest>("request");
  const auto state = p.guarded_state(account_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  const flows::PasswordChangeRequestBody body{std::move(request.current_password), std::move(request.new_password)};
  std::string path(account::kPasswordChangePath);
  co_await post_and_reply<flows::PasswordMutationResponse>(*state, invocation, std::move(path), body);
}

}  // namespace vuru::desktop::commands
