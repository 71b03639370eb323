#pragma once
// The REST endpoints of the signed-in session and the device list: token refresh, the current
// session, the device list and device rename. Each is the generic JSON request of ApiClient fixed to
// one method, path, body and response type; none adds a header or a query of its own. Only the
// refresh goes without a bearer token, so that it works after the access token has expired.
//
// Failures are those of ApiClient::send_json: Url, Http (also for a body that cannot be encoded),
// Api for a non-2xx status, Protocol for a 2xx body that is not the response type. No retry.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <tuple>

#include "core/api/api_client.hpp"
#include "core/auth/records.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core::auth::rest {

using api::ApiClient;
using api::ApiRequest;

inline constexpr std::string_view kRefreshPath = "api/v1/auth/refresh";
inline constexpr std::string_view kCurrentSessionPath = "api/v1/auth/session";
inline constexpr std::string_view kDevicesPath = "api/v1/devices";

// The body of PATCH api/v1/devices/<id>: {"name":"..."}; the caller has validated the name.
struct DeviceRenameRequest {
  std::string name;

  static constexpr std::string_view json_name = "DeviceRenameRequest";
  static constexpr auto json_fields = json::fields(json::field("name", &DeviceRenameRequest::name));
};

// Writes the refresh body into the request ({"refresh_token":"..."}, compact); the REST client adds
// "content-type: application/json" unless the request has a content type. Http when the body cannot
// be encoded.
CoreResult<void> json_refresh_body(ApiRequest& request, const auth::RefreshTokenRequest& body);

// POST api/v1/auth/refresh, no Authorization header.
boost::asio::awaitable<CoreResult<auth::TokenResponse>> refresh_session(const ApiClient& client,
                                                                        const auth::RefreshTokenRequest& body);

// GET api/v1/auth/session with the bearer token.
boost::asio::awaitable<CoreResult<auth::CurrentSessionResponse>> current_session(const ApiClient& client,
                                                                                 std::string access_token);

// "api/v1/devices/" + the lower-case hyphenated id: 51 characters.
std::string device_path(const Uuid& device_id);

// GET api/v1/devices with the bearer token, decoded as DeviceList (the device-management area's
// DeviceListResponse).
template <class DeviceList>
boost::asio::awaitable<CoreResult<DeviceList>> list_devices(const ApiClient& client, std::string access_token) {
  // Requests are named locals: g++ 12 can destroy an aggregate temporary in a co_await twice.
  ApiRequest request{"GET", std::string(kDevicesPath), std::move(access_token), {}, {}, std::nullopt};
  co_return co_await client.send_json<DeviceList>(std::move(request));
}

// PATCH api/v1/devices/<id> with the bearer token and the rename body, decoded as Device (the
// device-management area's DeviceResponse).
template <class Device>
boost::asio::awaitable<CoreResult<Device>> rename_device(const ApiClient& client, std::string access_token,
                                                         const Uuid& device_id, const DeviceRenameRequest& body) {
  ApiRequest request{"PATCH", device_path(device_id), std::move(access_token), {}, {}, std::nullopt};
  co_return co_await client.send_json<Device>(std::move(request), body);
}

}  // namespace vuru::core::auth::rest
