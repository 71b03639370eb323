#include "core/same_domain_routing/http_io.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ctime>

#include "core/common/ascii.hpp"

namespace vuru::core::same_domain_routing::detail {
namespace {

std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

constexpr std::string_view kMalformedRequest = "浏览器请求格式无效";

bool fits_field(std::string_view name, std::string_view value) {
  return name.size() <= kMaxFieldBytes && value.size() <= kMaxFieldBytes;
}

}  // namespace

void RequestParser::on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                                  boost::system::error_code& ec) {
  if (!fits_field(name_string, value)) {
    ec = http::error::header_limit;
    return;
  }
  const std::size_t bytes = name_string.size() + value.size();
  // After the head, a field is a trailer.
  std::size_t& counted = is_header_done() ? trailer_bytes_ : head_bytes_;
  const std::size_t limit = is_header_done() ? kTrailerReadLimit : kHeaderReadLimit;
  if (bytes > limit - counted) {
    ec = http::error::header_limit;
    return;
  }
  counted += bytes;
  get().insert(name, name_string, value);  // cannot throw: both fit, checked above
}

void RequestParser::on_chunk_header_impl(std::uint64_t, beast::string_view extensions, boost::system::error_code& ec) {
  if (extensions.size() > kHeaderReadLimit - head_bytes_) {
    ec = http::error::header_limit;
    return;
  }
  head_bytes_ += extensions.size();
}

namespace {

// How often a watch looks again while bytes it does not read sit in the socket.
constexpr std::chrono::milliseconds kCloseRecheckInterval{200};

// Whether the peer has sent its FIN or reset the connection (a socket that cannot tell: no).
bool peer_has_ended(asio::ip::tcp::socket& socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  return info.tcpi_state != TCP_ESTABLISHED;
}

bool has_unread_bytes(asio::ip::tcp::socket& socket) {
  int unread = 0;
  return ::ioctl(socket.native_handle(), FIONREAD, &unread) == 0 && unread > 0;
}

}  // namespace

asio::awaitable<void> SocketCloseWatch::closed() {
  constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
  asio::steady_timer timer{co_await asio::this_coro::executor};
  for (;;) {
    if (peer_has_ended(socket_)) {
      has_closed_ = true;
      co_return;
    }
    // Readable at once while unread bytes sit there: those are looked past by the timer instead.
    bool poll = has_unread_bytes(socket_);
    if (!poll) {
      const auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, as_tuple);
      poll = ec.failed();
    }
    if (poll) {
      timer.expires_after(kCloseRecheckInterval);
      co_await timer.async_wait(as_tuple);
    }
  }
}

std::size_t unacknowledged_bytes(asio::ip::tcp::socket& socket) {
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

void give_back_written(const std::string& body, std::size_t end_bytes, std::size_t& given_bytes) {
  // Small answers are not worth the calls.
  constexpr std::size_t kLeast = 256 * 1024;
  if (body.size() < kLeast || end_bytes < given_bytes + kLeast) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(body.data());
  const std::uintptr_t from = (base + given_bytes + page - 1) / page * page;
  const std::uintptr_t to = (base + std::min(end_bytes, body.size())) / page * page;
  if (to <= from) return;
  // The string's own buffer, whole pages inside it only: its allocation stays as it was and its
  // pages come back zeroed if touched.
  if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) given_bytes = to - base;
}

void configure_parser(RequestParser& parser) {
  parser.header_limit(kHeaderReadLimit);
  parser.body_limit(boost::none);
}

ProxyRequestHead request_head(const RequestParser::value_type& request) {
  ProxyRequestHead head;
  head.method = std::string(request.method_string());
  head.target = std::string(request.target());
  for (const auto& field : request) {
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return head;
}

http::response<http::string_body> beast_response(ProxyResponse response, bool keep_alive) {
  // A local target's header longer than Beast's fields can hold: that answer cannot be passed on.
  for (const auto& [name, value] : response.headers) {
    if (!fits_field(name, value)) {
      return beast_response(plain_text_response(502, std::string(kResponseReadFailed)), keep_alive);
    }
  }
  http::response<http::string_body> out;
  out.version(11);
  out.result(response.status);
  for (const auto& [name, value] : response.headers) {
    out.insert(name, value);  // cannot throw: every field fits, checked above
  }
  if (out.find(http::field::date) == out.end()) {
    out.set(http::field::date, http_date_now());  // cannot throw: a date is 29 bytes
  }
  out.body() = std::move(response.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

bool is_clean_end(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated;
}

std::optional<ProxyResponse> head_refusal(const boost::system::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::header_limit).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec == http::error::header_limit) return plain_text_response(431, std::string(kHeadersTooLarge));
  if (ec == http::error::bad_field) return plain_text_response(400, std::string(kBadHeaderName));
  if (ec == http::error::bad_value) return plain_text_response(400, std::string(kBadHeaderValue));
  return plain_text_response(400, std::string(kMalformedRequest));
}

std::string error_text(const boost::system::error_code& ec) {
  return std::string(ec.category().name()) + ": " + ec.message();
}

bool expects_continue(const ProxyRequestHead& head) {
  const auto expect = head.first("expect");
  if (!expect) return false;
  return ascii_iequals(*expect, "100-continue");
}

}  // namespace vuru::core::same_domain_routing::detail
