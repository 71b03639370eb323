/*
 * Checks client options, turns them into transfer defaults and hands requests to a shared engine.
 * create() validates before it sets up libcurl, parses the certificate lists if given, and starts
 * the engine last, so an earlier failure leaves no engine behind. send() wraps the engine's
 * callback interface as an awaitable: the initiation passes the coroutine's handler and executor
 * to begin(), and the engine completes the handler with a response or an error.
 */
#include "core/net/http_client.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>

#include "core/common/ascii.hpp"
#include "core/net/http_engine.hpp"

namespace vuru::core::net {
namespace {

using Completion = void(Result<HttpResponse, HttpError>);

// curl_global_init is not thread-safe; every client goes through here first.
bool initialise_curl() {
  // The function-local static runs curl's set-up once even under concurrent first calls, and its
  // outcome is kept: after a failure, later create() calls fail here too.
  static const bool is_initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return is_initialised;
}

// Starts the operation on the engine once the coroutine awaits it.
struct SendInitiation {
  std::shared_ptr<detail::HttpEngine> engine;

  template <class Handler>
  void operator()(Handler&& handler, HttpRequest request) const {
    // Read before the handler is forwarded into the completion, since a moved-from handler could
    // no longer be asked for its executor.
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
    engine->begin(std::move(request), detail::HttpCompletion(std::forward<Handler>(handler)), std::move(executor));
  }
};

}  // namespace

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

Result<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end at it.
  if (options.user_agent.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return HttpError{HttpErrorKind::builder, "the user agent holds a line break or a NUL byte"};
  }
  if (options.connect_timeout.count() <= 0 || options.total_timeout.count() <= 0) {
    return HttpError{HttpErrorKind::builder, "the time-outs must be positive"};
  }
  if (!initialise_curl()) return HttpError{HttpErrorKind::other, "the HTTP library could not be initialised"};

  detail::TransferDefaults defaults;
  defaults.user_agent = std::move(options.user_agent);
  defaults.connect_timeout = options.connect_timeout;
  defaults.total_timeout = options.total_timeout;
  defaults.follow_redirects = options.follow_redirects;
  defaults.redirects_https_only = options.redirects_https_only;
  defaults.version = options.version;
  defaults.verify_tls = options.verify_tls;
  defaults.idle_connection_timeout = options.idle_connection_timeout;
  defaults.acknowledge_at_once = options.acknowledge_at_once;
  defaults.connect_to_for_test = std::move(options.connect_to_for_test);
  if (options.extra_ca_pem) {
    VURU_TRY(roots, detail::ExtraRoots::parse(*options.extra_ca_pem));
    defaults.extra_roots = std::move(roots);
  }
  if (options.trusted_roots_pem) {
    // Read once here: a malformed list fails at creation, not at the first handshake.
    VURU_TRY(roots, detail::ExtraRoots::parse(*options.trusted_roots_pem));
    defaults.trusted_roots = std::move(roots);
  }
  VURU_TRY(engine, detail::HttpEngine::start(std::move(defaults)));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

HttpClient::HttpClient(std::shared_ptr<detail::HttpEngine> engine) : engine_(std::move(engine)) {}

// The engine can outlive the client, because awaitables from send() and the engine's own waits
// share ownership of it. It is therefore stopped explicitly, not left to the last reference.
HttpClient::~HttpClient() { engine_->shutdown(); }

boost::asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Completion>(
      SendInitiation{engine_}, boost::asio::use_awaitable, std::move(request));
}

}  // namespace vuru::core::net
