#pragma once
// ApiClient: the one road to the service's REST API (JSON over HTTPS, paths under api/v1/). It owns
// the ClientEnvironment and one pooled HttpClient configured at construction (user agent, no
// redirects, 10 s connect and 30 s overall time-outs, HTTP/1.1). It knows nothing of sessions: the
// caller passes the access token. It never retries. Immutable and safe for concurrent use.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/api_error.hpp"
#include "core/api/client_environment.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/net/http_client.hpp"

namespace vuru::core::api {

inline constexpr std::string_view kUserAgent = "Vexlin-Vuru-Client/1.0.4";
// Bodies are read whole; these caps keep a misbehaving service from exhausting memory.
inline constexpr std::size_t kMaxSuccessBodyBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxErrorBodyBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kUnexpectedSuccessBody = "服务端成功响应不是预期的JSON结构：";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using ExtraHeaders = net::HttpHeaders;

struct ApiBytesResponse {
  std::uint16_t status = 0;  // 200-299 or 304
  net::HttpHeaders headers;
  std::string body;  // empty for 304
};

// Construction settings beyond the environment. Only test code sets them.
struct ApiClientOptions {
  std::optional<std::string> extra_ca_pem_for_test;
};

// One REST request before it is sent.
struct ApiRequest {
  std::string method;
  std::string path;
  std::optional<std::string> access_token;
  QueryPairs query;
  ExtraHeaders headers;
  std::optional<std::string> json_body;  // compact JSON text

  // A request with no token, headers or body yet. Build requests into named values before they are
  // awaited: g++ 12 mishandles braced temporaries passed by value inside co_await.
  static ApiRequest of(std::string method, std::string path, QueryPairs query = {}) {
    ApiRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = std::move(query);
    return request;
  }
};

class ApiClient {
 public:
  static CoreResult<ApiClient> create(ClientEnvironment environment, ApiClientOptions options = {});
  // The client kept in AppState; the session service builds its own with create().
  static CoreResult<ApiClient> new_for_app_state(ClientEnvironment environment, ApiClientOptions options = {});

  const ClientEnvironment& environment() const noexcept { return *environment_; }

  // Leading "/" are removed, the rest is resolved against the REST origin.
  CoreResult<net::Url> endpoint_url(std::string_view path) const;

  // 2xx: the body decoded as T (Protocol error when it is not T); other statuses: CoreError::Api.
  template <class T>
  boost::asio::awaitable<CoreResult<T>> send_json(ApiRequest request) const;
  // The same with a body record encoded as compact JSON.
  template <class T, class B>
  boost::asio::awaitable<CoreResult<T>> send_json(ApiRequest request, const B& body) const;

  // 2xx: success, the body is not read.
  boost::asio::awaitable<CoreResult<void>> send_no_content(ApiRequest request) const;
  // 2xx or 304: status, headers and (except for 304) the body bytes.
  boost::asio::awaitable<CoreResult<ApiBytesResponse>> send_for_bytes(ApiRequest request) const;
  // A no-content request with the single query pair expected_config_revision when a revision is given.
  boost::asio::awaitable<CoreResult<void>> send_with_expected_revision(
      std::string method, std::string path, std::string access_token,
      std::optional<std::uint64_t> expected_config_revision) const;

  // The 2xx body of a JSON request, or the request's error.
  boost::asio::awaitable<CoreResult<std::string>> send_for_json_text(ApiRequest request) const;

 private:
  enum class Expect { json, no_content, bytes };
  ApiClient(std::shared_ptr<const ClientEnvironment> environment, std::shared_ptr<net::HttpClient> http)
      : environment_(std::move(environment)), http_(std::move(http)) {}

  boost::asio::awaitable<CoreResult<net::HttpResponse>> exchange(ApiRequest request, Expect expect) const;

  std::shared_ptr<const ClientEnvironment> environment_;
  std::shared_ptr<net::HttpClient> http_;
};

// Decodes a success body as T with the REST client's rules.
template <class T>
CoreResult<T> decode_success_body(std::string_view body) {
  auto decoded = json::from_text<T>(body);
  if (!decoded) return CoreError::protocol(std::string(kUnexpectedSuccessBody) + decoded.error().text());
  return std::move(decoded).value();
}

template <class T>
boost::asio::awaitable<CoreResult<T>> ApiClient::send_json(ApiRequest request) const {
  auto body = co_await send_for_json_text(std::move(request));
  if (!body) co_return std::move(body).error();
  co_return decode_success_body<T>(*body);
}

template <class T, class B>
boost::asio::awaitable<CoreResult<T>> ApiClient::send_json(ApiRequest request, const B& body) const {
  auto text = json::to_text(body);
  // A body that cannot be encoded fails the request before anything is sent.
  if (!text) co_return HttpError{HttpErrorKind::builder, "the request body could not be encoded: " + text.error().text()};
  request.json_body = std::move(text).value();
  co_return co_await send_json<T>(std::move(request));
}

}  // namespace vuru::core::api
