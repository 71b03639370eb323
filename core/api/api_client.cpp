/*
 * Turns an ApiRequest into an HTTP exchange and its response into a result or an error. The public
 * send methods differ in which outcome they expect; they pass that to exchange(), which builds the
 * URL and headers, decides whether the body is read, and sorts the status into success or failure.
 * Error statuses are converted there, so the callers above it see either a successful response or
 * a finished CoreError. No state changes after construction.
 */
#include "core/api/api_client.hpp"

#include <algorithm>
#include <cctype>

#include "core/common/ascii.hpp"

namespace vuru::core::api {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{10'000};
constexpr std::chrono::milliseconds kTotalTimeout{30'000};

// Lets exchange() respect a header the caller has already set, whatever its spelling.
bool has_header(const net::HttpHeaders& headers, std::string_view name) {
  // `name` is lower case; a stored name may be of any case.
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); });
}

}  // namespace

CoreResult<ApiClient> ApiClient::create(ClientEnvironment environment, ApiClientOptions options) {
  net::HttpClientOptions http_options;
  http_options.user_agent = std::string(kUserAgent);
  http_options.connect_timeout = kConnectTimeout;
  http_options.total_timeout = kTotalTimeout;
  // A redirect is handed back as an ordinary response, so exchange() reports a 3xx as an error and
  // the bearer token is not carried to another address.
  http_options.follow_redirects = false;
  http_options.version = net::HttpVersionPolicy::http1_only;
  http_options.verify_tls = true;
  http_options.extra_ca_pem = std::move(options.extra_ca_pem_for_test);
  auto http = net::HttpClient::create(std::move(http_options));
  if (!http) return std::move(http).error();
  return ApiClient(std::make_shared<const ClientEnvironment>(std::move(environment)), std::move(http).value());
}

CoreResult<ApiClient> ApiClient::new_for_app_state(ClientEnvironment environment, ApiClientOptions options) {
  return create(std::move(environment), std::move(options));
}

// Leading slashes are stripped because URL resolution gives them meaning: "/x" replaces the base
// path and "//x" names another host. So "/api/v1/a" and "api/v1/a" reach the same endpoint.
CoreResult<net::Url> ApiClient::endpoint_url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto url = environment_->api_origin.join(path);
  if (!url) return std::move(url).error();
  return std::move(url).value();
}

boost::asio::awaitable<CoreResult<net::HttpResponse>> ApiClient::exchange(ApiRequest request, Expect expect) const {
  auto url = endpoint_url(request.path);
  if (!url) co_return std::move(url).error();
  net::HttpRequest http;
  http.method = std::move(request.method);
  http.url = url->with_query_pairs(request.query).serialization();
  if (request.access_token) http.headers.emplace_back("authorization", "Bearer " + *request.access_token);
  for (auto& header : request.headers) http.headers.push_back(std::move(header));
  if (request.json_body) {
    // A content type supplied by the caller wins; the default is added only when there is none, so
    // the header is not sent twice.
    if (!has_header(http.headers, "content-type")) http.headers.emplace_back("content-type", "application/json");
    http.body = std::move(request.json_body);
  }
  // The status is unknown when the request is sent, so the larger cap, 32 MiB, applies to the
  // transfer. The 4 MiB cap for errors is checked afterwards: a 5 MiB error body is received but
  // then reported as unreadable.
  http.max_response_body_bytes = std::max(kMaxSuccessBodyBytes, kMaxErrorBodyBytes);
  // Only a success of a no-content request leaves its body unread; an error body is always read.
  if (expect == Expect::no_content) {
    http.wants_body = [](std::uint16_t status, const net::HttpHeaders&) { return status < 200 || status > 299; };
  } else if (expect == Expect::bytes) {
    // A 304 carries no body, so none is awaited; error bodies are still read for their message.
    http.wants_body = [](std::uint16_t status, const net::HttpHeaders&) { return status != 304; };
  }

  auto response = co_await http_->send(std::move(http));
  if (!response) {
    co_return std::move(response).error();
  }
  std::uint16_t status = response->status;
  // 304 is a success for byte requests alone, where it tells the caller that its copy is current.
  // For JSON and no-content requests it becomes an error.
  bool success = (status >= 200 && status <= 299) || (expect == Expect::bytes && status == 304);
  if (!success) {
    if (response->body.size() > kMaxErrorBodyBytes) {
      // The status is passed along, so the caller can still tell which failure it was without the
      // body.
      co_return error_from_unreadable_body(status, "response body exceeds " + std::to_string(kMaxErrorBodyBytes) + " bytes");
    }
    co_return error_from_body(status, response->body);
  }
  if (response->body.size() > kMaxSuccessBodyBytes) {
    co_return HttpError{HttpErrorKind::body, "response body exceeds " + std::to_string(kMaxSuccessBodyBytes) + " bytes"};
  }
  co_return std::move(response).value();
}

// Returns undecoded text, so that the send_json templates in the header add just the decoding for
// their type.
boost::asio::awaitable<CoreResult<std::string>> ApiClient::send_for_json_text(ApiRequest request) const {
  auto response = co_await exchange(std::move(request), Expect::json);
  if (!response) co_return std::move(response).error();
  co_return std::move(response->body);
}

boost::asio::awaitable<CoreResult<void>> ApiClient::send_no_content(ApiRequest request) const {
  auto response = co_await exchange(std::move(request), Expect::no_content);
  if (!response) co_return std::move(response).error();
  co_return CoreResult<void>{};
}

boost::asio::awaitable<CoreResult<ApiBytesResponse>> ApiClient::send_for_bytes(ApiRequest request) const {
  auto response = co_await exchange(std::move(request), Expect::bytes);
  if (!response) co_return std::move(response).error();
  ApiBytesResponse out{response->status, std::move(response->headers), {}};
  if (out.status != 304) out.body = std::move(response->body);
  co_return out;
}

boost::asio::awaitable<CoreResult<void>> ApiClient::send_with_expected_revision(
    std::string method, std::string path, std::string access_token,
    std::optional<std::uint64_t> expected_config_revision) const {
  ApiRequest request{std::move(method), std::move(path), std::move(access_token), {}, {}, std::nullopt};
  // Without a revision no query pair is sent at all; revision 0 is a value and is sent as "0".
  if (expected_config_revision) {
    request.query.emplace_back("expected_config_revision", std::to_string(*expected_config_revision));
  }
  co_return co_await send_no_content(std::move(request));
}

}  // namespace vuru::core::api
