#pragma once
// The account's phone and password records: the service's phone binding, the answer to a bind or
// change, and the IPC arguments of the phone and password commands. Read and written with the JSON
// layer's record rules (object by key, unknown members skipped, a repeated member refused, or an
// array of the members in declaration order); written compactly in declaration order.
//
// Passwords are read with SecretTextCodec: a value of the wrong type is reported by its kind only,
// so an argument error never carries what the user typed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/auth_flows/arguments.hpp"
#include "core/common/timestamp.hpp"
#include "core/json/json.hpp"

namespace vuru::core::account {

inline constexpr std::string_view kPhonePath = "api/v1/account/phone";
inline constexpr std::string_view kPhoneSmsChallengesPath = "api/v1/account/phone/sms/challenges";
inline constexpr std::string_view kPhoneBindPath = "api/v1/account/phone/bind";
inline constexpr std::string_view kPhoneChangePath = "api/v1/account/phone/change";
inline constexpr std::string_view kPasswordChangePath = "api/v1/account/password/change";

// GET api/v1/account/phone.
struct AccountPhone {
  std::string status;
  bool bound = false;
  std::optional<std::string> country_code;
  std::optional<std::string> phone_last4;
  std::optional<std::string> masked_phone;
  std::optional<Timestamp> verified_at;  // present, may be null
  std::optional<Timestamp> bound_at;     // present, may be null

  static constexpr std::string_view json_name = "AccountPhone";
  static constexpr auto json_fields = json::fields(
      json::field("status", &AccountPhone::status), json::field("bound", &AccountPhone::bound),
      json::field("country_code", &AccountPhone::country_code), json::field("phone_last4", &AccountPhone::phone_last4),
      json::field("masked_phone", &AccountPhone::masked_phone),
      json::field("verified_at", &AccountPhone::verified_at, json::nullable_required),
      json::field("bound_at", &AccountPhone::bound_at, json::nullable_required));
};

// The answer to a bind or change; every member required.
struct AccountPhoneMutationResponse {
  std::string status;
  std::string country_code;
  std::string phone_last4;
  std::string masked_phone;
  std::uint32_t revoked_sessions = 0;
  bool current_session_retained = false;

  static constexpr std::string_view json_name = "AccountPhoneMutationResponse";
  static constexpr auto json_fields = json::fields(
      json::field("status", &AccountPhoneMutationResponse::status),
      json::field("country_code", &AccountPhoneMutationResponse::country_code),
      json::field("phone_last4", &AccountPhoneMutationResponse::phone_last4),
      json::field("masked_phone", &AccountPhoneMutationResponse::masked_phone),
      json::field("revoked_sessions", &AccountPhoneMutationResponse::revoked_sessions),
      json::field("current_session_retained", &AccountPhoneMutationResponse::current_session_retained));
};

// A password as received: any JSON string; another type fails without echoing the value.
struct SecretTextCodec {
  static Result<void, json::Error> read(json::Source& src, std::string& out);
  static Result<void, json::Error> write(json::Sink& sink, const std::string& text);
};

// The phone-operation scenes.
inline constexpr std::string_view kBindPhoneScene = "bind_phone";
inline constexpr std::string_view kChangePhoneScene = "change_phone";

// account_phone_sms_create.
struct AccountPhoneSmsCommandRequest {
  std::string scene;
  std::string country_code;
  std::string phone_number;

  static constexpr std::string_view json_name = "AccountPhoneSmsCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("scene", &AccountPhoneSmsCommandRequest::scene),
                   json::field("country_code", &AccountPhoneSmsCommandRequest::country_code),
                   json::field("phone_number", &AccountPhoneSmsCommandRequest::phone_number));
};

// account_phone_sms_verify: the public SMS verification's request, read by the same rules.
using AccountPhoneSmsVerifyCommandRequest = auth_flows::SmsVerifyRequest;

// account_phone_bind.
struct AccountPhoneBindCommandRequest {
  std::string sms_challenge_id;

  static constexpr std::string_view json_name = "AccountPhoneBindCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("sms_challenge_id", &AccountPhoneBindCommandRequest::sms_challenge_id));
};

// account_phone_change.
struct AccountPhoneChangeCommandRequest {
  std::string current_password;
  std::string sms_challenge_id;

  static constexpr std::string_view json_name = "AccountPhoneChangeCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::custom_field<SecretTextCodec>("current_password", &AccountPhoneChangeCommandRequest::current_password),
      json::field("sms_challenge_id", &AccountPhoneChangeCommandRequest::sms_challenge_id));
};

// account_password_change.
struct PasswordChangeCommandRequest {
  std::string current_password;
  std::string new_password;

  static constexpr std::string_view json_name = "PasswordChangeCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::custom_field<SecretTextCodec>("current_password", &PasswordChangeCommandRequest::current_password),
      json::custom_field<SecretTextCodec>("new_password", &PasswordChangeCommandRequest::new_password));
};

}  // namespace vuru::core::account
