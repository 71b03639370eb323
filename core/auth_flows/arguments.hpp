#pragma once
// The structured IPC arguments of the sign-in, registration, SMS, human-verification and
// password-reset commands (each under the key "request"), and the SMS scene they name.
//
// Read by the desktop shell with the JSON layer's record rules before a command body runs: an
// object by member name (members visited in ascending byte order of their names, unknown members
// skipped, the first absent required field in field order reported as "missing field `k`"), an
// array by position ("invalid length N, expected struct Name with K elements" when too short,
// "invalid length N, expected fewer elements in array" when too long), anything else "invalid
// type: ..., expected struct Name". Strings are taken as they arrive: no trimming, no length check,
// no UUID parsing here; the commands do that.
//
// LegalProofInput is the accepted-legal-document record of the account module; it lives here
// until that module brings its own.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace vuru::core::auth_flows {

// What the SMS that follows a human verification is for. Written as its wire name.
enum class PublicSmsSceneInput { register_account, login, reset_password };

}  // namespace vuru::core::auth_flows

template <>
struct vuru::core::json::EnumTraits<vuru::core::auth_flows::PublicSmsSceneInput> {
  static constexpr std::array variants = {
      std::pair{vuru::core::auth_flows::PublicSmsSceneInput::register_account, std::string_view{"register"}},
      std::pair{vuru::core::auth_flows::PublicSmsSceneInput::login, std::string_view{"login"}},
      std::pair{vuru::core::auth_flows::PublicSmsSceneInput::reset_password, std::string_view{"reset_password"}},
  };
};

namespace vuru::core::auth_flows {

// "register", "login" or "reset_password".
inline std::string scene_wire_name(PublicSmsSceneInput scene) { return std::string(json::variant_name(scene)); }

// One accepted legal document version as the front end sends it (version_id still unparsed).
struct LegalProofInput {
  std::string document_code;
  std::string version_id;
  std::string content_hash_sha256;

  static constexpr std::string_view json_name = "LegalProofInput";
  static constexpr auto json_fields =
      json::fields(json::field("document_code", &LegalProofInput::document_code),
                   json::field("version_id", &LegalProofInput::version_id),
                   json::field("content_hash_sha256", &LegalProofInput::content_hash_sha256));
};

// auth_login. `device_name`: absent and null both mean none.
struct LoginCommandRequest {
  std::string username;
  std::string password;
  std::optional<std::string> device_name;

  static constexpr std::string_view json_name = "LoginCommandRequest";
  static constexpr auto json_fields = json::fields(json::field("username", &LoginCommandRequest::username),
                                                   json::field("password", &LoginCommandRequest::password),
                                                   json::field("device_name", &LoginCommandRequest::device_name));
};

// auth_register.
struct RegisterCommandRequest {
  std::string username;
  std::string namespace_slug;
  std::string password;
  std::string sms_challenge_id;
  std::string device_name;
  std::vector<LegalProofInput> legal_documents;

  static constexpr std::string_view json_name = "RegisterCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("username", &RegisterCommandRequest::username),
                   json::field("namespace_slug", &RegisterCommandRequest::namespace_slug),
                   json::field("password", &RegisterCommandRequest::password),
                   json::field("sms_challenge_id", &RegisterCommandRequest::sms_challenge_id),
                   json::field("device_name", &RegisterCommandRequest::device_name),
                   json::field("legal_documents", &RegisterCommandRequest::legal_documents));
};

// auth_sms_login.
struct SmsLoginCommandRequest {
  std::string sms_challenge_id;
  std::string device_name;

  static constexpr std::string_view json_name = "SmsLoginCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("sms_challenge_id", &SmsLoginCommandRequest::sms_challenge_id),
                   json::field("device_name", &SmsLoginCommandRequest::device_name));
};

// auth_sms_send.
struct SmsSendRequest {
  std::string flow_id;

  static constexpr std::string_view json_name = "SmsSendRequest";
  static constexpr auto json_fields = json::fields(json::field("flow_id", &SmsSendRequest::flow_id));
};

// auth_sms_verify.
struct SmsVerifyRequest {
  std::string challenge_id;
  std::string code;

  static constexpr std::string_view json_name = "SmsVerifyRequest";
  static constexpr auto json_fields = json::fields(json::field("challenge_id", &SmsVerifyRequest::challenge_id),
                                                   json::field("code", &SmsVerifyRequest::code));
};

// auth_human_challenge_verify.
struct HumanVerificationRequest {
  std::string challenge_id;
  std::string answer;
  PublicSmsSceneInput scene = PublicSmsSceneInput::register_account;
  std::string country_code;
  std::string phone_number;

  static constexpr std::string_view json_name = "HumanVerificationRequest";
  static constexpr auto json_fields =
      json::fields(json::field("challenge_id", &HumanVerificationRequest::challenge_id),
                   json::field("answer", &HumanVerificationRequest::answer),
                   json::field("scene", &HumanVerificationRequest::scene),
                   json::field("country_code", &HumanVerificationRequest::country_code),
                   json::field("phone_number", &HumanVerificationRequest::phone_number));
};

// auth_password_reset.
struct PasswordResetCommandRequest {
  std::string country_code;
  std::string phone_number;
  std::string sms_challenge_id;
  std::string new_password;

  static constexpr std::string_view json_name = "PasswordResetCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("country_code", &PasswordResetCommandRequest::country_code),
                   json::field("phone_number", &PasswordResetCommandRequest::phone_number),
                   json::field("sms_challenge_id", &PasswordResetCommandRequest::sms_challenge_id),
                   json::field("new_password", &PasswordResetCommandRequest::new_password));
};

}  // namespace vuru::core::auth_flows
