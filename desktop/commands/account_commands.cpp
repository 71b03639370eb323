/*
 * Turns the front end's phone and password commands into REST calls made as the signed-in user. A
 * command with arguments reads its request, gives the online guard's result to the same Parameters
 * object and stops there if either failed. After that, identifiers are parsed and fields moved
 * into a body, which post_and_reply sends and answers. Nothing is kept here between calls: verify,
 * bind and change each take the challenge id from the caller.
 */
#include "desktop/commands/account_commands.hpp"

#include <utility>

#include "core/account/phone.hpp"
#include "core/auth_flows/bodies.hpp"
#include "core/auth_flows/responses.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/commands/online_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace asio = boost::asio;
namespace account = core::account;
namespace flows = core::auth_flows;

namespace account_commands {

std::optional<core::CommandError> require_online(const AccountContext& context) {
  // The mode is read once, at the moment of the call, so this guard does not notice a session that
  // goes offline while the request is running.
  return require_online_mode(context.is_online(), kAccountOfflineMessage);
}

}  // namespace account_commands

namespace {

// POSTs `body` to `path` as the signed-in user and replies with the answer, read as `Answer`.
template <class Answer, class Body>
asio::awaitable<void> post_and_reply(const AccountContext& context, ipc::Invocation& invocation, std::string path,
                                     const Body& body) {
  // `invocation` and `body` refer into the calling coroutine's frame; they stay valid across the
  // suspension because each caller awaits this call directly.
  core::api::ApiRequest post{"POST", std::move(path)};
  auto answer = co_await context.auth->authorized_json<Answer>(std::move(post), body);
  ipc::reply(invocation, answer);
}

}  // namespace

asio::awaitable<void> account_phone_get(const AccountContext& context, ipc::Invocation invocation) {
  auto fetch = [&] {
    core::api::ApiRequest request{"GET", std::string(account::kPhonePath)};
    return context.auth->authorized_json<account::AccountPhone>(std::move(request));
  };
  co_await reply_unless_refused(invocation, account_commands::require_online(context), std::move(fetch));
}

asio::awaitable<void> account_phone_sms_create(const AccountContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // `required` hands back a plain value even when reading fails, so the fields mean nothing until
  // ok() has been tested.
  auto request = p.required<account::AccountPhoneSmsCommandRequest>("request");
  p.refuse(account_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // A scene other than bind or change is rejected with no request sent. The test must come before
  // the body is built, because that moves `scene` out of `request`.
  if (request.scene != account::kBindPhoneScene && request.scene != account::kChangePhoneScene) {
    co_return ipc::reject(invocation,
                          core::CommandError::validation("ACCOUNT_PHONE_SCENE_INVALID", "手机号操作场景无效"));
  }
  const flows::PhoneSmsChallengeRequestBody body{std::move(request.scene), std::move(request.country_code),
                                                 std::move(request.phone_number)};
  std::string path(account::kPhoneSmsChallengesPath);
  co_await post_and_reply<flows::SmsChallenge>(context, invocation, std::move(path), body);
}

asio::awaitable<void> account_phone_sms_verify(const AccountContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<account::AccountPhoneSmsVerifyCommandRequest>("request");
  p.refuse(account_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // A malformed id is reported through `p`, not through the returned value, so the second ok()
  // test keeps an unusable id out of the path.
  const auto challenge_id = p.uuid_of("challenge_id", request.challenge_id, ipc::UuidRule::account);
  if (!p.ok()) co_return p.reject(invocation);
  const flows::PhoneSmsVerificationRequestBody body{std::move(request.code)};
  // The path carries the parsed id written back as text, not the caller's own string; for id X it
  // ends in "/X/verify".
  std::string path = std::string(account::kPhoneSmsChallengesPath) + "/" + challenge_id.to_string() + "/verify";
  co_await post_and_reply<flows::SmsVerification>(context, invocation, std::move(path), body);
}

asio::awaitable<void> account_phone_bind(const AccountContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<account::AccountPhoneBindCommandRequest>("request");
  p.refuse(account_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  const auto challenge_id = p.uuid_of("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::account);
  if (!p.ok()) co_return p.reject(invocation);
  // The challenge id is the whole body: neither the phone number nor the SMS code is sent again at
  // this step.
  const flows::PhoneBindRequestBody body{challenge_id};
  std::string path(account::kPhoneBindPath);
  co_await post_and_reply<account::AccountPhoneMutationResponse>(context, invocation, std::move(path), body);
}

asio::awaitable<void> account_phone_change(const AccountContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<account::AccountPhoneChangeCommandRequest>("request");
  p.refuse(account_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  const auto challenge_id = p.uuid_of("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::account);
  if (!p.ok()) co_return p.reject(invocation);
  // Unlike a bind, a change also sends the current password, which is moved out of `request` and
  // must not be read from it afterwards.
  const flows::PhoneChangeRequestBody body{std::move(request.current_password), challenge_id};
  std::string path(account::kPhoneChangePath);
  co_await post_and_reply<account::AccountPhoneMutationResponse>(context, invocation, std::move(path), body);
}

asio::awaitable<void> account_password_change(const AccountContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<account::PasswordChangeCommandRequest>("request");
  p.refuse(account_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  const flows::PasswordChangeRequestBody body{std::move(request.current_password), std::move(request.new_password)};
  std::string path(account::kPasswordChangePath);
  co_await post_and_reply<flows::PasswordMutationResponse>(context, invocation, std::move(path), body);
}

}  // namespace vuru::desktop::commands
