#pragma once
// The exchanges of the three sign-ins with the service, each ending in the service's
// TokenResponse: a prepare request, the answer's signing challenge checked and signed with the
// device key (challenge.hpp), then the sign-in request naming the challenge. Neither request
// carries a bearer token. The token response is neither validated nor installed here: the
// application state does that once it has decided the sign-in succeeded (desktop/app_state/
// sign_in.cpp), so a failed exchange changes nothing anywhere.
//
// Failures: those of the endpoints (endpoints.hpp) and of answer_signing_challenge; password login
// reports an expired challenge and a bad payload with its own texts, registration and SMS login
// with the device-signature texts. Nothing is signed or sent after a failed check.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "core/api/api_client.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/auth/records.hpp"
#include "core/auth_flows/bodies.hpp"
#include "core/common/uuid.hpp"
#include "core/device_identity/device_identity.hpp"

namespace vuru::core::auth_flows {

// Password login, after the command's checks.
struct PasswordLoginInput {
  std::string username;     // trimmed, not empty
  std::string password;     // as typed, not empty
  std::string device_name;  // trimmed, or the suggested name
};

// Registration, after the command parsed its identifiers. Texts go out as given.
struct RegistrationInput {
  std::string username;
  std::string namespace_slug;
  std::string password;
  Uuid sms_challenge_id;
  std::string device_name;
  std::vector<LegalProof> legal_documents;
};

// SMS login, after the command parsed its identifier. `device_name` goes out as given.
struct SmsLoginInput {
  Uuid sms_challenge_id;
  std::string device_name;
};

// POST api/v1/auth/login/prepare {username, installation_id}, then POST api/v1/auth/login.
boost::asio::awaitable<CoreResult<auth::TokenResponse>> password_login_exchange(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, PasswordLoginInput input,
    auth::Clock now);

// POST api/v1/auth/register/prepare, then POST api/v1/auth/register.
boost::asio::awaitable<CoreResult<auth::TokenResponse>> registration_exchange(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, RegistrationInput input,
    auth::Clock now);

// POST api/v1/auth/sms-login/prepare, then POST api/v1/auth/sms-login.
boost::asio::awaitable<CoreResult<auth::TokenResponse>> sms_login_exchange(
    const api::ApiClient& client, const device_identity::DeviceIdentity& identity, SmsLoginInput input,
    auth::Clock now);

}  // namespace vuru::core::auth_flows
