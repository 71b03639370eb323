/*
 * Runs the verification steps as coroutines that each build a JSON body and post it through
 * post_public. Two of them are linked by the grant store: verify_human_challenge files a grant
 * under a fresh flow id, and send_sms_code later takes it out by that id to fill its own request.
 * The client, identity and store are held by reference across the network wait, so they must
 * outlive the awaited call; the other inputs are owned by the coroutine.
 */
#include "core/auth_flows/public_flows.hpp"

#include <utility>

#include "core/auth_flows/bodies.hpp"
#include "core/auth_flows/endpoints.hpp"
#include "core/common/uuid_v7.hpp"

namespace vuru::core::auth_flows {
namespace {

std::string fingerprint_of(const device_identity::DeviceIdentity& identity) {
  return device_identity::public_key_fingerprint(identity.public_key());
}

}  // namespace

boost::asio::awaitable<CoreResult<HumanChallenge>> create_human_challenge(const api::ApiClient& client,
                                                                           const device_identity::DeviceIdentity& identity) {
  const HumanChallengeRequestBody body{identity.installation_id(), fingerprint_of(identity)};
  // Awaiting here, instead of returning the inner awaitable, keeps body alive in this frame while
  // post_public uses it by reference.
  co_return co_await post_public<HumanChallenge>(client, std::string(paths::kHumanChallenges), body);
}

boost::asio::awaitable<CoreResult<HumanVerificationGrant>> verify_human_challenge(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, HumanGrantStore& grants,
    HumanAnswer answer, auth::Clock now) {
  const auto drawn = new_uuid_v7();
  if (!drawn) co_return CoreError::authentication(std::string(kFlowIdUnavailable));
  const Uuid flow_id = *drawn;
  // The phone fields are not moved here, since the pending grant needs them once the service has
  // accepted the answer.
  const HumanVerificationRequestBody body{answer.answer,         scene_wire_name(answer.scene),
                                          answer.country_code,   answer.phone_number,
                                          identity.installation_id(), fingerprint_of(identity)};
  auto granted = co_await post_public<HumanGrantResponse>(client, human_challenge_verify_path(answer.challenge_id), body);
  if (!granted) co_return std::move(granted).error();
  if (!granted->verified) co_return CoreError::authentication(std::string(kHumanVerificationRejected));

  // Both records take the service's limit as their starting count: max_sms_uses 3 gives
  // remaining_uses 3 in each. Only pending receives the verification token.
  HumanVerificationGrant result{flow_id, granted->expires_at, granted->max_sms_uses};
  PendingHumanGrant pending{std::move(answer.country_code), std::move(answer.phone_number),
                            std::move(granted->verification_token), granted->expires_at, granted->max_sms_uses,
                            answer.scene};
  // The clock is read after the reply, so the sweep also drops grants that expired during the
  // request.
  grants.insert(flow_id, std::move(pending), now());
  co_return result;
}

boost::asio::awaitable<CoreResult<SmsChallenge>> send_sms_code(const api::ApiClient& client,
                                                               const device_identity::DeviceIdentity& identity,
                                                               HumanGrantStore& grants, Uuid flow_id,
                                                               auth::Clock now) {
  // Taking comes before the checks and the POST, so a second call with the same flow_id gets
  // kGrantMissing even if the first was refused or failed to send.
  auto grant = grants.take(flow_id);
  if (!grant) co_return CoreError::authentication(std::string(kGrantMissing));
  // Either condition refuses: a grant expiring at 10:00:00 fails when now() is 10:00:00, and one
  // with zero uses fails however late it expires.
  if (!(grant->expires_at > now()) || grant->remaining_uses == 0) {
    co_return CoreError::authentication(std::string(kGrantExpired));
  }
  const SmsChallengeRequestBody body{scene_wire_name(grant->scene),      std::move(grant->country_code),
                                     std::move(grant->phone_number),     identity.installation_id(),
                                     fingerprint_of(identity),           std::move(grant->verification_token)};
  co_return co_await post_public<SmsChallenge>(client, std::string(paths::kSmsChallenges), body);
}

boost::asio::awaitable<CoreResult<SmsVerification>> verify_sms_code(const api::ApiClient& client,
                                                                    const device_identity::DeviceIdentity& identity,
                                                                    Uuid challenge_id, std::string code) {
  const SmsVerificationRequestBody body{identity.installation_id(), std::move(code)};
  co_return co_await post_public<SmsVerification>(client, sms_challenge_verify_path(challenge_id), body);
}

boost::asio::awaitable<CoreResult<PasswordMutationResponse>> reset_password(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, PasswordResetInput input) {
  const PasswordResetRequestBody body{std::move(input.country_code), std::move(input.phone_number),
                                      input.sms_challenge_id, identity.installation_id(),
                                      std::move(input.new_password)};
  co_return co_await post_public<PasswordMutationResponse>(client, std::string(paths::kPasswordReset), body);
}

}  // namespace vuru::core::auth_flows
