#pragma once
// The service's answers around sign-in and verification, and the results the commands hand to
// the front end.
//
// Read strictly with the JSON layer's record rules (object by key in any order, unknown members
// skipped whatever their value, a repeated member "duplicate field `k`", an absent one "missing
// field `k`", null accepted nowhere; or an array of exactly the members in declaration order).
// Written compactly, members in declaration order, UUIDs lower-case hyphenated, times RFC 3339
// with the offset received (fraction only when not zero, "Z" for offset zero).
//
// Never written to the front end: the three signing challenges (consumed by the sign-in flows)
// and HumanGrantResponse (its verification token stays on the native side).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::auth_flows {

// The signing challenge of a prepare answer: one shape under three names (the name appears in the
// reader's messages, "struct LoginPrepareResponse with 5 elements").
template <class Name>
struct SigningChallengeResponse {
  Uuid challenge_id;
  std::string challenge;        // required, never used: the signature is not made over it
  std::string signing_payload;  // Base64URL of the bytes the device signs
  std::string signature_algorithm;
  Timestamp expires_at;

  static constexpr std::string_view json_name = Name::value;
  static constexpr auto json_fields =
      json::fields(json::field("challenge_id", &SigningChallengeResponse::challenge_id),
                   json::field("challenge", &SigningChallengeResponse::challenge),
                   json::field("signing_payload", &SigningChallengeResponse::signing_payload),
                   json::field("signature_algorithm", &SigningChallengeResponse::signature_algorithm),
                   json::field("expires_at", &SigningChallengeResponse::expires_at));
};

namespace names {
struct LoginPrepare {
  static constexpr std::string_view value = "LoginPrepareResponse";
};
struct RegistrationPrepare {
  static constexpr std::string_view value = "RegistrationPrepareResponse";
};
struct SmsLoginPrepare {
  static constexpr std::string_view value = "SmsLoginPrepareResponse";
};
}  // namespace names

using LoginPrepareResponse = SigningChallengeResponse<names::LoginPrepare>;
using RegistrationPrepareResponse = SigningChallengeResponse<names::RegistrationPrepare>;
using SmsLoginPrepareResponse = SigningChallengeResponse<names::SmsLoginPrepare>;

// An SMS code was sent. Result of auth_sms_send.
struct SmsChallenge {
  Uuid challenge_id;
  std::string status;
  std::string phone_last4;
  Timestamp expires_at;
  std::uint32_t cooldown_seconds = 0;

  static constexpr std::string_view json_name = "SmsChallenge";
  static constexpr auto json_fields = json::fields(
      json::field("challenge_id", &SmsChallenge::challenge_id), json::field("status", &SmsChallenge::status),
      json::field("phone_last4", &SmsChallenge::phone_last4), json::field("expires_at", &SmsChallenge::expires_at),
      json::field("cooldown_seconds", &SmsChallenge::cooldown_seconds));
};

// The outcome of checking a code. Result of auth_sms_verify, `verified` false included.
struct SmsVerification {
  Uuid challenge_id;
  bool verified = false;
  std::string phone_last4;
  Timestamp verified_at;
  Timestamp expires_at;

  static constexpr std::string_view json_name = "SmsVerification";
  static constexpr auto json_fields = json::fields(
      json::field("challenge_id", &SmsVerification::challenge_id), json::field("verified", &SmsVerification::verified),
      json::field("phone_last4", &SmsVerification::phone_last4),
      json::field("verified_at", &SmsVerification::verified_at),
      json::field("expires_at", &SmsVerification::expires_at));
};

// A human-verification puzzle. Result of auth_human_challenge_create, member for member.
struct HumanChallenge {
  Uuid challenge_id;
  std::string mode;
  std::string image_data_url;
  std::string hint;
  Timestamp expires_at;

  static constexpr std::string_view json_name = "HumanChallenge";
  static constexpr auto json_fields = json::fields(
      json::field("challenge_id", &HumanChallenge::challenge_id), json::field("mode", &HumanChallenge::mode),
      json::field("image_data_url", &HumanChallenge::image_data_url), json::field("hint", &HumanChallenge::hint),
      json::field("expires_at", &HumanChallenge::expires_at));
};

// The service's verdict on an answer. Read only.
struct HumanGrantResponse {
  bool verified = false;
  std::string verification_token;
  Timestamp expires_at;
  std::uint32_t max_sms_uses = 0;

  static constexpr std::string_view json_name = "HumanGrantResponse";
  static constexpr auto json_fields =
      json::fields(json::field("verified", &HumanGrantResponse::verified),
                   json::field("verification_token", &HumanGrantResponse::verification_token),
                   json::field("expires_at", &HumanGrantResponse::expires_at),
                   json::field("max_sms_uses", &HumanGrantResponse::max_sms_uses));
};

// The kept grant as the front end sees it. Result of auth_human_challenge_verify; written only.
struct HumanVerificationGrant {
  Uuid flow_id;  // local, version 7; no identifier of the service
  Timestamp expires_at;
  std::uint32_t remaining_uses = 0;

  static constexpr std::string_view json_name = "HumanVerificationGrant";
  static constexpr auto json_fields =
      json::fields(json::field("flow_id", &HumanVerificationGrant::flow_id),
                   json::field("expires_at", &HumanVerificationGrant::expires_at),
                   json::field("remaining_uses", &HumanVerificationGrant::remaining_uses));
};

// The service's answer to a password change or reset (an account record). Result of
// auth_password_reset as received.
struct PasswordMutationResponse {
  std::string status;
  std::uint32_t revoked_sessions = 0;
  bool current_session_retained = false;

  static constexpr std::string_view json_name = "PasswordMutationResponse";
  static constexpr auto json_fields =
      json::fields(json::field("status", &PasswordMutationResponse::status),
                   json::field("revoked_sessions", &PasswordMutationResponse::revoked_sessions),
                   json::field("current_session_retained", &PasswordMutationResponse::current_session_retained));
};

}  // namespace vuru::core::auth_flows
