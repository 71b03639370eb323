/*
 * Each request is an ApiRequest with a fixed method and path, handed to ApiClient::send_json,
 * whose result is returned unchanged.
 */
#include "core/auth/session_endpoints.hpp"

namespace vuru::core::auth::rest {

CoreResult<void> json_refresh_body(ApiRequest& request, const auth::RefreshTokenRequest& body) {
  auto text = json::to_text(body);
  // Checked before json_body is assigned, so a failed encoding leaves the request as it was.
  if (!text) return HttpError{HttpErrorKind::builder, "the request body could not be encoded: " + text.error().text()};
  request.json_body = std::move(text).value();
  return {};
}

boost::asio::awaitable<CoreResult<auth::TokenResponse>> refresh_session(const ApiClient& client,
                                                                        const auth::RefreshTokenRequest& body) {
  // Initialisers are positional; the third is the slot current_session fills with its token.
  ApiRequest request{"POST", std::string(kRefreshPath), std::nullopt, {}, {}, std::nullopt};
  // An encoding failure ends the coroutine before anything is sent.
  if (auto encoded = json_refresh_body(request, body); !encoded) co_return std::move(encoded).error();
  co_return co_await client.send_json<auth::TokenResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<auth::CurrentSessionResponse>> current_session(const ApiClient& client,
                                                                                 std::string access_token) {
  ApiRequest request{"GET", std::string(kCurrentSessionPath), std::move(access_token), {}, {}, std::nullopt};
  co_return co_await client.send_json<auth::CurrentSessionResponse>(std::move(request));
}

// kDevicesPath has no trailing slash, hence the separator: 14 + 1 + 36 = 51 characters.
std::string device_path(const Uuid& device_id) { return std::string(kDevicesPath) + "/" + device_id.to_string(); }

}  // namespace vuru::core::auth::rest
