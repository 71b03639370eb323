#pragma once
// One exchange of the HTTP client: the settings an HttpRequest puts on a pooled curl easy handle,
// the callbacks that collect the response head and body under the body cap, and the mapping of
// curl's final code to the operation's result. The settings every request of a client shares are
// put on a handle once, when it is created (configure_handle).

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"
#include "core/net/http_client.hpp"
#include "core/net/http_trust.hpp"

namespace vuru::core::net::detail {

// What a transfer takes from its client.
struct TransferDefaults {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  bool follow_redirects = false;
  bool redirects_https_only = false;
  HttpVersionPolicy version = HttpVersionPolicy::http1_only;
  bool verify_tls = true;
  std::shared_ptr<const ExtraRoots> extra_roots;  // null: the system store only
  std::shared_ptr<const ExtraRoots> trusted_roots;  // null: the system store
  std::optional<std::chrono::seconds> idle_connection_timeout;
  bool acknowledge_at_once = false;
  std::vector<std::string> connect_to_for_test;
};

// Checks a request before anything is built; kind builder on the first fault.
Result<void, HttpError> check_request(const HttpRequest& request);

// Puts the client-wide settings on a fresh easy handle: time-outs, protocols, proxies, trust, the
// user agent and the header and body callbacks. `defaults` and `connect_to` (may be null) must
// outlive the handle.
Result<void, HttpError> configure_handle(CURL* easy, const TransferDefaults& defaults, curl_slist* connect_to);

class Transfer {
 public:
  // Checks the request and builds its header list; kind builder on a malformed request, other
  // when memory runs out.
  static Result<std::unique_ptr<Transfer>, HttpError> prepare(HttpRequest request, const TransferDefaults& defaults);

  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Puts this request's settings on a handle set up by configure_handle, overriding every
  // setting an earlier request on the same handle may have left. `owner` is stored as the
  // handle's private pointer. Kind other when curl refuses a setting.
  Result<void, HttpError> attach(CURL* easy, void* owner);
  // Clears the handle's references to this transfer so it can go back to the pool.
  void detach();
  // Whether the request's body has an admission that may pause it, and what the admission is
  // given to resume the exchange it paused.
  bool has_admission() const noexcept { return static_cast<bool>(request_.admit_body); }
  void set_resume(std::function<void()> resume) { resume_ = std::move(resume); }

  // The operation's result once curl reports the transfer done with `code`.
  Result<HttpResponse, HttpError> finish(CURLcode code);

  // curl's header and body callbacks; `self` is the attached transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);

 private:
  Transfer() = default;

  bool take_header_line(std::string_view line);
  bool on_head_complete();
  HttpError failure(CURLcode code) const;
  std::string redacted(std::string text) const;

  CURL* easy_ = nullptr;  // not owned; set while attached
  curl_slist* header_list_ = nullptr;
  HttpRequest request_;
  std::chrono::milliseconds total_timeout_{0};
  bool verify_tls_ = true;
  std::vector<std::string> sensitive_values_;
  bool is_following_redirects_ = false;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::function<void()> resume_;

  std::uint16_t status_ = 0;
  HttpHeaders headers_;
  std::string body_;
  std::size_t discarded_body_bytes_ = 0;
  std::optional<std::uint64_t> declared_body_bytes_;  // of the final head
  bool is_head_complete_ = false;
  bool is_body_over_cap_ = false;
  bool has_stopped_after_head_ = false;  // ended on purpose; the response stands as received
};

}  // namespace vuru::core::net::detail
