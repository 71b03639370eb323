/*
 * Answers the page's held scheme requests with JSON and batches the events for its poll.
 * read_posted_text reads a post's body under a size limit, while a HeldPost keeps a reference to
 * its request until answer() finishes it or the destructor has it refused. EventPoll joins two
 * sides: hold() brings a poll, push() an event, and flush() sends only when both are there, which
 * uses the poll up.
 */
#include "desktop/shell/gtk_scheme_posts.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "core/log/log.hpp"
#include "desktop/shell/ipc_bridge_script.hpp"
#include "desktop/shell/gtk_post.hpp"

namespace vuru::desktop::shell {

namespace log = core::log;

HeldPost::HeldPost(WebKitURISchemeRequest* request, std::string allowed_origin)
    : request_{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))}, allowed_origin_{std::move(allowed_origin)} {}

HeldPost::~HeldPost() {
  // Null after answer(), which has already released the reference.
  if (request_ == nullptr) return;
  // The last owner may be a worker thread (a reply dropped unsent); WebKit is touched only on GTK's.
  post_to_gtk([request = request_] {
    refuse_post(request);
    g_object_unref(request);
  });
}

void HeldPost::answer(const std::string& json) {
  if (request_ == nullptr) return;
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(json.size()));
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!allowed_origin_.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowed_origin_.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request_, response);
  g_object_unref(response);
  g_object_unref(body);
  g_bytes_unref(bytes);
  // Releasing and clearing here makes a second answer() return at once and leaves the destructor
  // nothing to refuse.
  g_object_unref(request_);
  request_ = nullptr;
}

std::optional<std::string> read_posted_text(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) {
    log::warn(log::kDesktopTarget, "无法解析页面的 IPC 消息", {{"error", "no body"}});
    return std::nullopt;
  }
  std::string text;
  std::array<char, 16 * 1024> chunk{};
  GError* error = nullptr;
  gssize got = 0;
  while ((got = g_input_stream_read(body, chunk.data(), chunk.size(), nullptr, &error)) > 0) {
    // Checked before appending, so the text never passes the limit: exactly kMaxIpcCallBytes is
    // accepted, and one byte more leaves the loop with `got` still positive, unlike the end of the
    // body (0) or an error (-1).
    if (text.size() + static_cast<std::size_t>(got) > kMaxIpcCallBytes) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  g_object_unref(body);
  if (error != nullptr) {
    log::warn(log::kDesktopTarget, "无法解析页面的 IPC 消息", {{"error", error->message}});
    g_error_free(error);
    return std::nullopt;
  }
  if (got > 0) {
    log::warn(log::kDesktopTarget, "无法解析页面的 IPC 消息",
              {{"error", "longer than " + std::to_string(kMaxIpcCallBytes) + " bytes"}});
    return std::nullopt;
  }
  return text;
}

void refuse_post(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "IPC post refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void EventPoll::hold(std::shared_ptr<HeldPost> poll) {
  // The old poll ends with an empty array rather than the error its destructor would give.
  if (poll_) poll_->answer("[]");
  poll_ = std::move(poll);
  flush();
}

void EventPoll::push(std::string entry) {
  queued_.push_back(std::move(entry));
  flush();
}

void EventPoll::clear() {
  queued_.clear();
  // If this was the last owner, the HeldPost destructor has the request refused.
  poll_.reset();
}

void EventPoll::flush() {
  if (!poll_ || queued_.empty()) return;
  // Entries are JSON already and are joined as they are: ["a",1] and ["b",2] become
  // [["a",1],["b",2]].
  std::string json = "[";
  for (std::size_t i = 0; i < queued_.size(); ++i) {
    if (i > 0) json += ',';
    json += queued_[i];
  }
  json += ']';
  queued_.clear();
  poll_->answer(json);
  poll_.reset();
}

}  // namespace vuru::desktop::shell
