#pragma once
// The REST request bodies of sign-in, registration, SMS login, SMS and human verification and
// password reset, plus the account phone/password and document-key elevation bodies of the same
// family. Each is written compactly with every member in declaration order; an absent optional is
// written as null; UUIDs as 36-character lower-case hyphenated text. Every body goes out with POST
// and content type application/json, without an Authorization header unless its sender says so.
//
// Device description (shared by the three sign-in bodies): installation_id, then SignedDevice
// (public_key, signature, device_name, platform, os_version, client_version, protocol_version).
// Platform values: the Windows client sends platform "windows" and os_version "Windows (x86_64)";
// this build sends platform::platform_name ("linux") and "Linux (<build architecture>)", the same
// mapping the rest of the port uses (platform/os_info.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::auth_flows {

inline constexpr std::string_view kClientVersion = "1.0.4";
inline constexpr std::uint32_t kProtocolVersion = 2;

// platform::platform_name.
std::string device_platform();
// "<OS family> (<build architecture>)": "Linux (x86_64)" on the x86-64 build.
std::string os_label();

// One accepted legal document version after its version_id was parsed.
struct LegalProof {
  std::string document_code;
  Uuid version_id;
  std::string content_hash_sha256;

  static constexpr std::string_view json_name = "LegalProof";
  static constexpr auto json_fields = json::fields(json::field("document_code", &LegalProof::document_code),
                                                   json::field("version_id", &LegalProof::version_id),
                                                   json::field("content_hash_sha256", &LegalProof::content_hash_sha256));
};

// The signed description of this device that ends the three sign-in bodies, after the
// installation_id (and, for registration, the device_fingerprint) of each.
struct SignedDevice {
  std::string public_key;
  std::string signature;
  std::string device_name;
  std::string platform;
  std::optional<std::string> os_version;
  std::string client_version;
  std::uint32_t protocol_version = kProtocolVersion;

  static constexpr std::string_view json_name = "SignedDevice";
  static constexpr auto json_fields = json::fields(
      json::field("public_key", &SignedDevice::public_key), json::field("signature", &SignedDevice::signature),
      json::field("device_name", &SignedDevice::device_name), json::field("platform", &SignedDevice::platform),
      json::field("os_version", &SignedDevice::os_version),
      json::field("client_version", &SignedDevice::client_version),
      json::field("protocol_version", &SignedDevice::protocol_version));
};

// This build's SignedDevice: the signed challenge's key and signature, the given name, and this
// platform, OS label, client version and protocol version.
SignedDevice signed_device(std::string public_key, std::string signature, std::string device_name);

// POST api/v1/auth/login (the prepare body is auth::LoginPrepareRequestBody).
struct LoginRequestBody {
  std::string username;
  std::string password;
  Uuid challenge_id;
  Uuid installation_id;
  SignedDevice device;

  static constexpr std::string_view json_name = "LoginRequestBody";
  static constexpr auto json_fields =
      std::tuple_cat(std::make_tuple(json::field("username", &LoginRequestBody::username),
                                     json::field("password", &LoginRequestBody::password),
                                     json::field("challenge_id", &LoginRequestBody::challenge_id),
                                     json::field("installation_id", &LoginRequestBody::installation_id)),
                     json::embedded(&LoginRequestBody::device));
};

// POST api/v1/auth/register/prepare.
struct RegistrationPrepareRequestBody {
  std::string username;
  std::string namespace_slug;
  Uuid sms_challenge_id;
  Uuid installation_id;
  std::string device_fingerprint;

  static constexpr std::string_view json_name = "RegistrationPrepareRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("username", &RegistrationPrepareRequestBody::username),
                   json::field("namespace_slug", &RegistrationPrepareRequestBody::namespace_slug),
                   json::field("sms_challenge_id", &RegistrationPrepareRequestBody::sms_challenge_id),
                   json::field("installation_id", &RegistrationPrepareRequestBody::installation_id),
                   json::field("device_fingerprint", &RegistrationPrepareRequestBody::device_fingerprint));
};

// POST api/v1/auth/register.
struct RegistrationRequestBody {
  std::string username;
  std::string namespace_slug;
  std::string password;
  Uuid sms_challenge_id;
  Uuid registration_challenge_id;
  Uuid installation_id;
  std::string device_fingerprint;
  SignedDevice device;
  std::vector<LegalProof> legal_documents;

  static constexpr std::string_view json_name = "RegistrationRequestBody";
  static constexpr auto json_fields = std::tuple_cat(
      std::make_tuple(json::field("username", &RegistrationRequestBody::username),
                      json::field("namespace_slug", &RegistrationRequestBody::namespace_slug),
                      json::field("password", &RegistrationRequestBody::password),
                      json::field("sms_challenge_id", &RegistrationRequestBody::sms_challenge_id),
                      json::field("registration_challenge_id", &RegistrationRequestBody::registration_challenge_id),
                      json::field("installation_id", &RegistrationRequestBody::installation_id),
                      json::field("device_fingerprint", &RegistrationRequestBody::device_fingerprint)),
      json::embedded(&RegistrationRequestBody::device),
      std::make_tuple(json::field("legal_documents", &RegistrationRequestBody::legal_documents)));
};

// POST api/v1/auth/sms-login/prepare.
struct SmsLoginPrepareRequestBody {
  Uuid sms_challenge_id;
  Uuid installation_id;

  static constexpr std::string_view json_name = "SmsLoginPrepareRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("sms_challenge_id", &SmsLoginPrepareRequestBody::sms_challenge_id),
                   json::field("installation_id", &SmsLoginPrepareRequestBody::installation_id));
};

// POST api/v1/auth/sms-login.
struct SmsLoginRequestBody {
  Uuid sms_challenge_id;
  Uuid login_challenge_id;
  Uuid installation_id;
  SignedDevice device;

  static constexpr std::string_view json_name = "SmsLoginRequestBody";
  static constexpr auto json_fields =
      std::tuple_cat(std::make_tuple(json::field("sms_challenge_id", &SmsLoginRequestBody::sms_challenge_id),
                                     json::field("login_challenge_id", &SmsLoginRequestBody::login_challenge_id),
                                     json::field("installation_id", &SmsLoginRequestBody::installation_id)),
                     json::embedded(&SmsLoginRequestBody::device));
};

// POST api/v1/auth/password/reset.
struct PasswordResetRequestBody {
  std::string country_code;
  std::string phone_number;
  Uuid sms_challenge_id;
  Uuid installation_id;
  std::string new_password;

  static constexpr std::string_view json_name = "PasswordResetRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("country_code", &PasswordResetRequestBody::country_code),
                   json::field("phone_number", &PasswordResetRequestBody::phone_number),
                   json::field("sms_challenge_id", &PasswordResetRequestBody::sms_challenge_id),
                   json::field("installation_id", &PasswordResetRequestBody::installation_id),
                   json::field("new_password", &PasswordResetRequestBody::new_password));
};

// POST api/v1/public/sms/challenges.
struct SmsChallengeRequestBody {
  std::string scene;  // "register", "login" or "reset_password"
  std::string country_code;
  std::string phone_number;
  Uuid installation_id;
  std::string device_fingerprint;
  std::string human_verification_token;

  static constexpr std::string_view json_name = "SmsChallengeRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("scene", &SmsChallengeRequestBody::scene),
                   json::field("country_code", &SmsChallengeRequestBody::country_code),
                   json::field("phone_number", &SmsChallengeRequestBody::phone_number),
                   json::field("installation_id", &SmsChallengeRequestBody::installation_id),
                   json::field("device_fingerprint", &SmsChallengeRequestBody::device_fingerprint),
                   json::field("human_verification_token", &SmsChallengeRequestBody::human_verification_token));
};

// POST api/v1/public/sms/challenges/<id>/verify.
struct SmsVerificationRequestBody {
  Uuid installation_id;
  std::string code;

  static constexpr std::string_view json_name = "SmsVerificationRequestBody";
  static constexpr auto json_fields = json::fields(json::field("installation_id", &SmsVerificationRequestBody::installation_id),
                                                   json::field("code", &SmsVerificationRequestBody::code));
};

// POST api/v1/public/human-verification/challenges.
struct HumanChallengeRequestBody {
  Uuid installation_id;
  std::string device_fingerprint;

  static constexpr std::string_view json_name = "HumanChallengeRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("installation_id", &HumanChallengeRequestBody::installation_id),
                   json::field("device_fingerprint", &HumanChallengeRequestBody::device_fingerprint));
};

// POST api/v1/public/human-verification/challenges/<id>/verify.
struct HumanVerificationRequestBody {
  std::string answer;
  std::string scene;
  std::string country_code;
  std::string phone_number;
  Uuid installation_id;
  std::string device_fingerprint;

  static constexpr std::string_view json_name = "HumanVerificationRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("answer", &HumanVerificationRequestBody::answer),
                   json::field("scene", &HumanVerificationRequestBody::scene),
                   json::field("country_code", &HumanVerificationRequestBody::country_code),
                   json::field("phone_number", &HumanVerificationRequestBody::phone_number),
                   json::field("installation_id", &HumanVerificationRequestBody::installation_id),
                   json::field("device_fingerprint", &HumanVerificationRequestBody::device_fingerprint));
};

// --- The account and keyring bodies of the same family (their commands belong to the account and
// document-keyring modules; the bodies are fixed here so that they are written by the same rules). ---

// POST api/v1/account/password/change (with the bearer token).
struct PasswordChangeRequestBody {
  std::string current_password;
  std::string new_password;

  static constexpr std::string_view json_name = "PasswordChangeRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("current_password", &PasswordChangeRequestBody::current_password),
                   json::field("new_password", &PasswordChangeRequestBody::new_password));
};

// POST api/v1/account/phone/bind.
struct PhoneBindRequestBody {
  Uuid sms_challenge_id;

  static constexpr std::string_view json_name = "PhoneBindRequestBody";
  static constexpr auto json_fields = json::fields(json::field("sms_challenge_id", &PhoneBindRequestBody::sms_challenge_id));
};

// POST api/v1/account/phone/change.
struct PhoneChangeRequestBody {
  std::string current_password;
  Uuid sms_challenge_id;

  static constexpr std::string_view json_name = "PhoneChangeRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("current_password", &PhoneChangeRequestBody::current_password),
                   json::field("sms_challenge_id", &PhoneChangeRequestBody::sms_challenge_id));
};

// POST api/v1/account/phone/sms/challenges.
struct PhoneSmsChallengeRequestBody {
  std::string scene;  // the phone-operation scene text of the account subsystem
  std::string country_code;
  std::string phone_number;

  static constexpr std::string_view json_name = "PhoneSmsChallengeRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("scene", &PhoneSmsChallengeRequestBody::scene),
                   json::field("country_code", &PhoneSmsChallengeRequestBody::country_code),
                   json::field("phone_number", &PhoneSmsChallengeRequestBody::phone_number));
};

// POST api/v1/account/phone/sms/challenges/<id>/verify.
struct PhoneSmsVerificationRequestBody {
  std::string code;

  static constexpr std::string_view json_name = "PhoneSmsVerificationRequestBody";
  static constexpr auto json_fields = json::fields(json::field("code", &PhoneSmsVerificationRequestBody::code));
};

// POST api/v1/account/security/elevations/document-key.
struct DocumentKeyElevationRequestBody {
  Uuid sms_challenge_id;
  std::string code;

  static constexpr std::string_view json_name = "DocumentKeyElevationRequestBody";
  static constexpr auto json_fields =
      json::fields(json::field("sms_challenge_id", &DocumentKeyElevationRequestBody::sms_challenge_id),
                   json::field("code", &DocumentKeyElevationRequestBody::code));
};

}  // namespace vuru::core::auth_flows
