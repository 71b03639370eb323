#pragma once
// The public verification steps before signing in: human-verification challenges and answers, SMS codes and their check, password reset.
// None uses a session, sends an Authorization header or changes session state; the only local
// state is the HumanGrantStore. The installation id and the device fingerprint come from the
// device identity. Identifiers arrive parsed (the commands check them first).
//
// Failures are those of the public endpoints (endpoints.hpp), plus the three Authentication
// refusals below. The device identity and the REST client are only read.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "core/api/api_client.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/auth_flows/arguments.hpp"
#include "core/auth_flows/human_grants.hpp"
#include "core/auth_flows/responses.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/device_identity/device_identity.hpp"

namespace vuru::core::auth_flows {

inline constexpr std::string_view kGrantMissing = "人机验证凭证不存在或已经使用";
inline constexpr std::string_view kGrantExpired = "人机验证凭证已经过期";
// A 2xx answer whose `verified` is false: the service did not accept the answer, so nothing is
// filed; a decodable answer is not a pass by itself.
inline constexpr std::string_view kHumanVerificationRejected = "人机验证未通过，请重新验证";
// The flow id is drawn before the answer is sent, so that a failing random source spends no challenge.
inline constexpr std::string_view kFlowIdUnavailable = random_unavailable_message<"无法开始人机验证">;

// POST api/v1/public/human-verification/challenges {installation_id, device_fingerprint}; the
// challenge as received. Nothing is kept.
boost::asio::awaitable<CoreResult<HumanChallenge>> create_human_challenge(const api::ApiClient& client,
                                                                           const device_identity::DeviceIdentity& identity);

// The parts of a human-verification answer that the body and the grant carry.
struct HumanAnswer {
  Uuid challenge_id;
  std::string answer;
  PublicSmsSceneInput scene = PublicSmsSceneInput::register_account;
  std::string country_code;
  std::string phone_number;
};

// POST .../challenges/<id>/verify {answer, scene, country_code, phone_number, installation_id,
// device_fingerprint}, texts exactly as given. An accepted grant (`verified` true) is filed under
// a new version 7 flow id after the store dropped the grants that expired by `now()`; the result
// names it. `verified` false is Authentication kHumanVerificationRejected and files nothing. A
// failed request leaves the store untouched; Authentication kFlowIdUnavailable sends nothing.
boost::asio::awaitable<CoreResult<HumanVerificationGrant>> verify_human_challenge(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, HumanGrantStore& grants,
    HumanAnswer answer, auth::Clock now);

// Takes the grant of `flow_id` out of the store (Authentication kGrantMissing when there is none),
// refuses one whose expiry is not later than `now()` or without uses left (Authentication
// kGrantExpired), then POST api/v1/public/sms/challenges with the grant's scene, country code,
// phone number and verification token. The grant is gone whatever happens after the take.
boost::asio::awaitable<CoreResult<SmsChallenge>> send_sms_code(const api::ApiClient& client,
                                                               const device_identity::DeviceIdentity& identity,
                                                               HumanGrantStore& grants, Uuid flow_id,
                                                               auth::Clock now);

// POST .../sms/challenges/<id>/verify {installation_id, code}, the code as typed. The answer as it
// came, `verified` false included.
boost::asio::awaitable<CoreResult<SmsVerification>> verify_sms_code(const api::ApiClient& client,
                                                                    const device_identity::DeviceIdentity& identity,
                                                                    Uuid challenge_id, std::string code);

// The parts of a password reset that the body carries.
struct PasswordResetInput {
  std::string country_code;
  std::string phone_number;
  Uuid sms_challenge_id;
  std::string new_password;  // sent as typed, the empty text included
};

// POST api/v1/auth/password/reset; the service's answer as it came. Nothing local changes.
boost::asio::awaitable<CoreResult<PasswordMutationResponse>> reset_password(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, PasswordResetInput input);

}  // namespace vuru::core::auth_flows
