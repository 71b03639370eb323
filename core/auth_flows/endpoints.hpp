#pragma once
// The public REST endpoints of sign-in and verification. Every one is a POST with a JSON body,
// without a bearer token (also while a user is signed in), without a query and without extra
// headers, through ApiClient::send_json: Url, Http (also for a body that cannot be encoded), Api
// for a status outside 200-299, Protocol "服务端成功响应不是预期的JSON结构：..." for a 2xx body
// that is not the answer record. No retry.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api/api_client.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core::auth_flows {

namespace paths {
inline constexpr std::string_view kLoginPrepare = "api/v1/auth/login/prepare";
inline constexpr std::string_view kLogin = "api/v1/auth/login";
inline constexpr std::string_view kRegisterPrepare = "api/v1/auth/register/prepare";
inline constexpr std::string_view kRegister = "api/v1/auth/register";
inline constexpr std::string_view kSmsLoginPrepare = "api/v1/auth/sms-login/prepare";
inline constexpr std::string_view kSmsLogin = "api/v1/auth/sms-login";
inline constexpr std::string_view kPasswordReset = "api/v1/auth/password/reset";
inline constexpr std::string_view kSmsChallenges = "api/v1/public/sms/challenges";
inline constexpr std::string_view kHumanChallenges = "api/v1/public/human-verification/challenges";
}  // namespace paths

// "api/v1/public/sms/challenges/<id>/verify", the id lower-case hyphenated.
std::string sms_challenge_verify_path(const Uuid& challenge_id);
// "api/v1/public/human-verification/challenges/<id>/verify".
std::string human_challenge_verify_path(const Uuid& challenge_id);

// POST `path` with `body` as compact JSON and no Authorization header; the 2xx body read as T.
// `body` must outlive the awaiting.
template <class T, class B>
boost::asio::awaitable<CoreResult<T>> post_public(const api::ApiClient& client, std::string path, const B& body) {
  // A named request: g++ 12 can destroy an aggregate temporary in a co_await twice.
  api::ApiRequest request{"POST", std::move(path), std::nullopt, {}, {}, std::nullopt};
  co_return co_await client.send_json<T>(std::move(request), body);
}

}  // namespace vuru::core::auth_flows
