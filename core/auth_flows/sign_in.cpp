/*
 * Runs the three sign-ins as coroutines of the same shape: post a prepare request, have the device
 * identity answer the challenge that comes back, post the final request with that answer. Each
 * step returns its error at once, so a later request is sent only when the earlier steps
 * succeeded. The inputs are taken by value because their strings are needed twice: the prepare
 * body reads them, and the final body then moves them out.
 */
#include "core/auth_flows/sign_in.hpp"

#include <utility>

#include "core/auth_flows/challenge.hpp"
#include "core/auth_flows/endpoints.hpp"
#include "core/auth_flows/responses.hpp"

namespace vuru::core::auth_flows {

// `client` and `identity` are held by reference across the suspensions, so the caller must keep
// both alive until the awaited result is there. `input` lives in the coroutine itself.
boost::asio::awaitable<CoreResult<auth::TokenResponse>> password_login_exchange(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, PasswordLoginInput input,
    auth::Clock now) {
  // The user name is not moved here: the login body below needs it again.
  const auth::LoginPrepareRequestBody prepare_body{input.username, identity.installation_id()};
  auto prepared = co_await post_public<LoginPrepareResponse>(client, std::string(paths::kLoginPrepare), prepare_body);
  if (!prepared) co_return std::move(prepared).error();
  // The clock is read after the prepare answer has arrived, so the time spent waiting for it
  // counts when the challenge's expiry is checked.
  auto signed_challenge = answer_signing_challenge(identity, *prepared, now(), kPasswordLoginTexts);
  if (!signed_challenge) co_return std::move(signed_challenge).error();

  // The challenge id ties this request to the prepare answer whose challenge was just signed. The
  // installation id must be the one sent in the prepare request, so both read it from `identity`.
  const LoginRequestBody body{std::move(input.username),
                              std::move(input.password),
                              prepared->challenge_id,
                              identity.installation_id(),
                              signed_device(std::move(signed_challenge->public_key),
                                            std::move(signed_challenge->signature), std::move(input.device_name))};
  co_return co_await post_public<auth::TokenResponse>(client, std::string(paths::kLogin), body);
}

boost::asio::awaitable<CoreResult<auth::TokenResponse>> registration_exchange(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, RegistrationInput input,
    auth::Clock now) {
  // Computed once and sent in both requests, so prepare and registration name the same device key.
  const std::string fingerprint = device_identity::public_key_fingerprint(identity.public_key());
  const RegistrationPrepareRequestBody prepare_body{input.username, input.namespace_slug, input.sms_challenge_id,
                                                    identity.installation_id(), fingerprint};
  auto prepared =
      co_await post_public<RegistrationPrepareResponse>(client, std::string(paths::kRegisterPrepare), prepare_body);
  if (!prepared) co_return std::move(prepared).error();
  auto signed_challenge = answer_signing_challenge(identity, *prepared, now(), kDeviceSignatureTexts);
  if (!signed_challenge) co_return std::move(signed_challenge).error();

  // Last use of `input`, so its strings and the legal documents can be moved out.
  const RegistrationRequestBody body{std::move(input.username),
                                     std::move(input.namespace_slug),
                                     std::move(input.password),
                                     input.sms_challenge_id,
                                     prepared->challenge_id,
                                     identity.installation_id(),
                                     fingerprint,
                                     signed_device(std::move(signed_challenge->public_key),
                                                   std::move(signed_challenge->signature), std::move(input.device_name)),
                                     std::move(input.legal_documents)};
  co_return co_await post_public<auth::TokenResponse>(client, std::string(paths::kRegister), body);
}

boost::asio::awaitable<CoreResult<auth::TokenResponse>> sms_login_exchange(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, SmsLoginInput input,
    auth::Clock now) {
  const SmsLoginPrepareRequestBody prepare_body{input.sms_challenge_id, identity.installation_id()};
  auto prepared =
      co_await post_public<SmsLoginPrepareResponse>(client, std::string(paths::kSmsLoginPrepare), prepare_body);
  if (!prepared) co_return std::move(prepared).error();
  auto signed_challenge = answer_signing_challenge(identity, *prepared, now(), kDeviceSignatureTexts);
  if (!signed_challenge) co_return std::move(signed_challenge).error();

  // Two different challenges: the first id is the caller's SMS challenge, already sent in the
  // prepare request, the second is the signing challenge from the prepare answer. They must not be
  // swapped.
  const SmsLoginRequestBody body{input.sms_challenge_id,
                                 prepared->challenge_id,
                                 identity.installation_id(),
                                 signed_device(std::move(signed_challenge->public_key),
                                               std::move(signed_challenge->signature), std::move(input.device_name))};
  co_return co_await post_public<auth::TokenResponse>(client, std::string(paths::kSmsLogin), body);
}

}  // namespace vuru::core::auth_flows
