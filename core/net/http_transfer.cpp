#include "core/net/http_transfer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include "core/common/ascii.hpp"
#include "core/common/http_token.hpp"

namespace vuru::core::net::detail {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kAllowedProtocols = "http,https";
constexpr std::string_view kRedactedValue = "[redacted]";
// Header names whose values are kept out of errors even when the caller did not list them.
constexpr std::string_view kAlwaysSensitive[] = {"authorization", "proxy-authorization"};

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool has_header(const HttpHeaders& headers, std::string_view name) { return find_header(headers, name).has_value(); }

std::string_view trim_whitespace(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> declared_length(const HttpHeaders& headers) {
  const auto value = find_header(headers, "content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return length;
}

std::string version_text(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2";
    case CURL_HTTP_VERSION_3: return "HTTP/3";
    default: return "";
  }
}

HttpError builder_error(std::string message) { return HttpError{HttpErrorKind::builder, std::move(message)}; }

// A response body larger than the request allows, whichever of curl's checks caught it.
HttpError body_too_large(std::size_t max_bytes) {
  HttpError too_large{HttpErrorKind::body, "response body exceeds " + std::to_string(max_bytes) + " bytes"};
  too_large.is_body_too_large = true;
  return too_large;
}

Result<void, HttpError> check_url(const std::string& url) {
  const bool has_forbidden_byte = std::any_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  if (url.empty() || has_forbidden_byte) return builder_error("the URL is empty or holds spaces or control characters");
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return HttpError{HttpErrorKind::other, "out of memory while reading the URL"};
  bool is_valid = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  if (is_valid) {
    is_valid = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  }
  const bool is_http = is_valid && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  if (!is_http) return builder_error("the URL is not a valid http or https URL");
  return {};
}

}  // namespace

Result<void, HttpError> check_request(const HttpRequest& request) {
  if (!is_http_token(request.method)) return builder_error("the request method is not a valid token");
  if (request.method == "HEAD" && request.body) return builder_error("a HEAD request cannot carry a body");
  if (auto url = check_url(request.url); !url) return url;
  for (const auto& [name, value] : request.headers) {
    if (!is_http_token(name)) {
      if (is_printable_ascii(name)) return builder_error("the header name \"" + name + "\" is not a valid token");
      return builder_error("a header name is not a valid token");
    }
    // The value is never quoted: it may be a credential.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return builder_error("the value of header \"" + name + "\" holds a line break or a NUL byte");
    }
  }
  if (request.total_timeout && request.total_timeout->count() <= 0) return builder_error("the time-out must be positive");
  return {};
}

Result<std::unique_ptr<Transfer>, HttpError> Transfer::prepare(HttpRequest request, const TransferDefaults& defaults) {
  if (auto checked = check_request(request); !checked) return std::move(checked).error();
  std::unique_ptr<Transfer> transfer(new Transfer());
  transfer->request_ = std::move(request);
  transfer->total_timeout_ = transfer->request_.total_timeout.value_or(defaults.total_timeout);
  transfer->verify_tls_ = transfer->request_.verify_tls.value_or(defaults.verify_tls);
  transfer->is_following_redirects_ = defaults.follow_redirects;
  for (const auto& header : transfer->request_.headers) {
    // A named reference, not a structured binding: clang 14 cannot capture a binding in a lambda.
    const auto& name = header.first;
    const auto& value = header.second;
    const bool is_listed = std::any_of(transfer->request_.sensitive_header_names.begin(),
                                       transfer->request_.sensitive_header_names.end(),
                                       [&](const std::string& s) { return ascii_iequals(s, name); });
    const bool is_always = std::any_of(std::begin(kAlwaysSensitive), std::end(kAlwaysSensitive),
                                       [&](std::string_view s) { return ascii_iequals(s, name); });
    if ((is_listed || is_always) && !value.empty()) transfer->sensitive_values_.push_back(value);
  }

  const HttpRequest& r = transfer->request_;
  std::string line;
  auto append = [&](const char* text) {
    curl_slist* grown = curl_slist_append(transfer->header_list_, text);
    if (grown != nullptr) transfer->header_list_ = grown;
    return grown != nullptr;
  };
  for (const auto& [name, value] : r.headers) {
    // "Name:" would tell curl to drop the header; "Name;" sends it with an empty value.
    line.assign(name);
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    if (!append(line.c_str())) return HttpError{HttpErrorKind::other, "out of memory while building the request"};
  }
  const bool has_posted_fields = r.body || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  std::vector<const char*> suppressed;
  // curl would otherwise label a posted body as a form and wait for "100 Continue" on large ones.
  if (has_posted_fields && !has_header(r.headers, "content-type")) suppressed.push_back("Content-Type:");
  if (!has_header(r.headers, "expect")) suppressed.push_back("Expect:");
  if (!r.send_default_accept && !has_header(r.headers, "accept")) suppressed.push_back("Accept:");
  for (const char* text : suppressed) {
    if (!append(text)) return HttpError{HttpErrorKind::other, "out of memory while building the request"};
  }
  return transfer;
}

Transfer::~Transfer() {
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

namespace {

// Adds the client's own roots to each TLS context curl creates. Handing them over as objects
// parsed once, not as a PEM blob, keeps curl from copying and re-reading the whole list for
// every transfer.
CURLcode add_roots(CURL*, void* ssl_context, void* data) {
  const auto& defaults = *static_cast<const TransferDefaults*>(data);
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  const bool is_added = (!defaults.trusted_roots || defaults.trusted_roots->add_to(context)) &&
                        (!defaults.extra_roots || defaults.extra_roots->add_to(context));
  return is_added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Methods whose request may reach the server twice without harm: the safe ones, which change
// nothing there. PUT and DELETE are idempotent by definition but the service's writes carry a
// config revision, so a repeated one would fail on the revision its first copy raised.
bool is_safe_to_resend(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// Bytes curl reads from a socket at a time: a large body arrives in far fewer reads than with
// curl's 16 KiB default.
constexpr long kReceiveBufferBytes = 64 * 1024;

}  // namespace

Result<void, HttpError> configure_handle(CURL* e, const TransferDefaults& defaults, curl_slist* connect_to) {
  bool is_ok = true;
  auto set = [&](CURLoption option, auto value) { is_ok = is_ok && curl_easy_setopt(e, option, value) == CURLE_OK; };

  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  // An empty proxy and a "*" exclusion keep http_proxy and friends from diverting traffic.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, defaults.redirects_https_only ? "https" : kAllowedProtocols);
  set(CURLOPT_FOLLOWLOCATION, defaults.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(defaults.connect_timeout.count()));
  set(CURLOPT_HTTP_VERSION, defaults.version == HttpVersionPolicy::http2_allowed ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                                                                                 : static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (defaults.trusted_roots) {
    // The client's roots replace both the CA file and the CA folder curl would otherwise load.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (defaults.trusted_roots || defaults.extra_roots) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_roots);
    set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&defaults)));
  }
  if (connect_to != nullptr) set(CURLOPT_CONNECT_TO, connect_to);
  if (defaults.idle_connection_timeout) {
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(defaults.idle_connection_timeout->count()));
  }
  if (!defaults.user_agent.empty()) set(CURLOPT_USERAGENT, defaults.user_agent.c_str());
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  if (!is_ok) return HttpError{HttpErrorKind::other, "the HTTP library refused a request setting"};
  return {};
}

Result<void, HttpError> Transfer::attach(CURL* e, void* owner) {
  easy_ = e;
  error_buffer_[0] = '\0';
  bool is_ok = true;
  auto set = [&](CURLoption option, auto value) { is_ok = is_ok && curl_easy_setopt(e, option, value) == CURLE_OK; };

  set(CURLOPT_PRIVATE, owner);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_URL, request_.url.c_str());
  // The path goes out as given: curl would otherwise remove "/./" and "/../" from a forwarded one.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  set(CURLOPT_SSL_VERIFYPEER, verify_tls_ ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, verify_tls_ ? 2L : 0L);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));

  // The method settings of an earlier request are undone first: posted fields gone, then a plain
  // GET (which also clears "no body" and "upload").
  set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));

  // curl picks the request line and framing from how the body is handed over; the method text is
  // then forced where curl's own choice would differ.
  const std::string& method = request_.method;
  bool has_posted_fields = false;
  if (request_.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
    set(CURLOPT_POSTFIELDS, request_.body->data());
    has_posted_fields = true;
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // An explicit empty body, so the request says "Content-Length: 0".
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
    has_posted_fields = true;
  }
  // A posted body makes curl say POST; any other method with a body (GET with a body, for one)
  // must name itself.
  if ((method != "GET" && method != "HEAD" && method != "POST") || (has_posted_fields && method != "POST")) {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // curl sends a request again, on a new connection, when a reused connection closes before any
  // byte of the answer: the peer may have received and acted on the first copy. Only requests
  // that are safe to repeat may ride a pooled connection; the others open a fresh one, which curl
  // never retries (the connection stays pooled for later requests). The price is a new connect,
  // and TLS handshake, per such request; curl 8.16's CURLOPT_FORBID_RETRY_ON_REUSE would avoid it.
  set(CURLOPT_FRESH_CONNECT, is_safe_to_resend(method) ? 0L : 1L);
  set(CURLOPT_HTTPHEADER, header_list_);
  if (!is_ok) return HttpError{HttpErrorKind::other, "the HTTP library refused a request setting"};
  return {};
}

void Transfer::detach() {
  if (easy_ == nullptr) return;
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, static_cast<void*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  easy_ = nullptr;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  const size_t length = size * count;
  return static_cast<Transfer*>(self)->take_header_line(std::string_view(data, length)) ? length : 0;
}

bool Transfer::take_header_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response head: an interim 1xx or, when following redirects, the next hop.
    headers_.clear();
    is_head_complete_ = false;
    status_ = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      unsigned value = 0;
      const auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
      status_ = static_cast<std::uint16_t>(value);
    }
    return true;
  }
  // Trailer fields come through here after the body; they are not part of the head.
  if (is_head_complete_) return true;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (status_ >= 100 && status_ < 200 && status_ != 101) return true;
    is_head_complete_ = true;
    return on_head_complete();
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous value.
    if (!headers_.empty()) {
      headers_.back().second += ' ';
      headers_.back().second += trim_whitespace(line);
    }
    return true;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  headers_.emplace_back(std::string(line.substr(0, colon)), std::string(trim_whitespace(line.substr(colon + 1))));
  return true;
}

bool Transfer::on_head_complete() {
  // A hop curl is about to follow: its body is skipped, and only the final head counts.
  const bool is_redirect_hop = is_following_redirects_ && status_ >= 300 && status_ < 400 && has_header(headers_, "location");
  if (is_redirect_hop) return true;
  const bool may_have_body = request_.method != "HEAD" && status_ != 204 && status_ != 304;
  const auto length = declared_length(headers_);
  declared_body_bytes_ = length;
  const bool has_body = may_have_body && length != 0;
  if (request_.wants_body) {
    bool is_wanted = false;
    try {
      is_wanted = request_.wants_body(status_, headers_);
    } catch (...) {
      // An exception must not unwind through curl; a failing predicate reads as "not wanted".
    }
    if (!is_wanted) {
      // Nothing to read anyway: let the exchange end normally so the connection stays reusable.
      if (!has_body) {
        request_.read_body = false;
        return true;
      }
      has_stopped_after_head_ = true;
      return false;
    }
  }
  if (has_body && length && *length > request_.max_response_body_bytes) {
    if (request_.read_body) {
      is_body_over_cap_ = true;
    } else {
      has_stopped_after_head_ = true;
    }
    return false;
  }
  // A declared length within the cap is room taken once, not grown step by step.
  if (has_body && length && request_.read_body) body_.reserve(static_cast<std::size_t>(*length));
  return true;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  const size_t cap = transfer->request_.max_response_body_bytes;
  if (!transfer->request_.read_body) {
    if (length > cap - transfer->discarded_body_bytes_) {
      transfer->has_stopped_after_head_ = true;
      return 0;
    }
    transfer->discarded_body_bytes_ += length;
    return length;
  }
  if (length > cap - transfer->body_.size()) {
    transfer->is_body_over_cap_ = true;
    return 0;
  }
  if (transfer->request_.admit_body) {
    bool is_admitted = true;
    try {
      is_admitted = transfer->request_.admit_body(transfer->body_.size() + length, transfer->declared_body_bytes_,
                                                  transfer->resume_);
    } catch (...) {
      // Must not unwind through curl; the chunk is taken.
    }
    // curl keeps the chunk and offers it again once resumed.
    if (!is_admitted) return CURL_WRITEFUNC_PAUSE;
  }
  transfer->body_.append(data, length);
  if (transfer->request_.on_body_chunk) {
    try {
      transfer->request_.on_body_chunk(length, transfer->declared_body_bytes_);
    } catch (...) {
      // Must not unwind through curl.
    }
  }
  return length;
}

Result<HttpResponse, HttpError> Transfer::finish(CURLcode code) {
  const bool is_success = code == CURLE_OK || (code == CURLE_WRITE_ERROR && has_stopped_after_head_);
  if (!is_success) {
    if (code == CURLE_WRITE_ERROR && is_body_over_cap_) return body_too_large(request_.max_response_body_bytes);
    return failure(code);
  }
  long status = 0;
  long version = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status != 0 ? status : status_);
  response.headers = std::move(headers_);
  if (request_.read_body && !has_stopped_after_head_) response.body = std::move(body_);
  response.http_version = version_text(version);
  return response;
}

HttpError Transfer::failure(CURLcode code) const {
  const std::string detail = redacted(error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(code));
  auto error = [&](HttpErrorKind kind, std::string_view what) { return HttpError{kind, std::string(what) + ": " + detail}; };
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return error(HttpErrorKind::connect, "could not resolve the host name");
    case CURLE_COULDNT_CONNECT:
      return error(HttpErrorKind::connect, "could not connect to the server");
    case CURLE_OPERATION_TIMEDOUT: {
      HttpError timed_out = error(HttpErrorKind::timeout, "the request timed out");
      timed_out.io_timed_out = true;
      return timed_out;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return error(HttpErrorKind::tls, "the TLS handshake or certificate check failed");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return error(HttpErrorKind::builder, "the request could not be built");
    case CURLE_TOO_MANY_REDIRECTS:
      return error(HttpErrorKind::redirect, "too many redirects");
    case CURLE_GOT_NOTHING:
      return error(HttpErrorKind::request, "the server closed the connection without answering");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return error(HttpErrorKind::decode, "the server's answer is not valid HTTP");
    case CURLE_FILESIZE_EXCEEDED:
      return body_too_large(request_.max_response_body_bytes);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
      if (is_head_complete_) return error(HttpErrorKind::body, "reading the response body failed");
      return error(HttpErrorKind::request, "the exchange failed before the response arrived");
    default:
      return error(HttpErrorKind::other, "the request failed");
  }
}

std::string Transfer::redacted(std::string text) const {
  for (const std::string& value : sensitive_values_) {
    for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + kRedactedValue.size())) {
      text.replace(at, value.size(), kRedactedValue);
    }
  }
  return text;
}

}  // namespace vuru::core::net::detail
