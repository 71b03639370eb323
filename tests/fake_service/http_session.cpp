// The request loop of the fake's HTTP listeners. The only file that instantiates Beast's HTTP
// reader and writer; both transports reach it through AnyStream.
#include "tests/fake_service/http_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>

#include "tests/fake_service/any_stream.hpp"

namespace vuru::test::detail {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
// Errors come back as values beside the result, so a client that goes away ends the coroutine
// through an ordinary check instead of an exception.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// Above the largest encrypted document object (85 MiB) the object store must take.
constexpr std::uint64_t kMaxRequestBodyBytes = 96ull << 20;
constexpr std::uint32_t kMaxRequestHeaderBytes = 1u << 20;

// Compares without regard to case, as HTTP field names require: a scripted "Content-Length" is
// found by "content-length".
bool has_field(const FakeHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return beast::iequals(field.first, name); });
}

// Copies the parsed message into the log's own form. The target is split at its first '?':
// "/a?b=1&c=?" gives path "/a" and query "b=1&c=?", while "/a" leaves the query untouched.
// Repeated headers stay separate entries.
FakeRequest to_fake_request(const http::request<http::string_body>& message, bool is_tls, std::uint64_t connection_id,
                            const std::vector<std::string>& offered_alpn) {
  FakeRequest request;
  request.method = std::string(message.method_string());
  const std::string_view target = message.target();
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = message.body();
  request.is_tls = is_tls;
  request.connection_id = connection_id;
  request.offered_alpn = offered_alpn;
  return request;
}

// Uses insert rather than set, so a name scripted twice is sent twice. Persistence needs both
// sides: the client's request must allow it and the answer must not ask to close.
template <class Body>
void add_fields(http::response<Body>& response, const FakeAnswer& answer, bool keep_alive) {
  for (const auto& [name, value] : answer.headers) response.insert(name, value);
  response.keep_alive(keep_alive && !answer.close_connection);
}

// A wait that ends in an error simply returns early, as the timer's result is dropped.
asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(as_tuple);
}

// Writes a body given whole; false when the client went away.
asio::awaitable<bool> write_whole(AnyStream& stream, const FakeAnswer& answer, bool keep_alive, FakeOutcome& outcome) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
  add_fields(response, answer, keep_alive);
  response.body() = answer.body;
  // A scripted length is sent as given, even when it differs from the body's size.
  if (!has_field(answer.headers, "content-length")) response.content_length(answer.body.size());
  auto [ec, written] = co_await http::async_write(stream, response, as_tuple);
  if (ec) co_return false;
  // Counted only once the whole response is written, so a failed write adds nothing here.
  outcome.body_bytes_sent = answer.body.size();
  co_return true;
}

// Writes a body a chunk at a time; false when the client went away or the body was cut short.
asio::awaitable<bool> write_stream(AnyStream& stream, const FakeAnswer& answer, bool keep_alive, FakeOutcome& outcome) {
  const FakeBodyStream& plan = *answer.stream;
  http::response<http::empty_body> response{static_cast<http::status>(answer.status), 11};
  add_fields(response, answer, keep_alive);
  if (plan.declared_length) {
    response.content_length(*plan.declared_length);
  } else {
    response.chunked(true);
  }
  // The serializer sends just the header; the body follows as raw writes below, which allows
  // pauses and a body shorter than declared.
  http::response_serializer<http::empty_body> serializer{response};
  auto [ec, written] = co_await http::async_write_header(stream, serializer, as_tuple);
  if (ec) co_return false;

  // A chunk_count of 0 means as many chunks as fit in kMaxStreamBytes. Otherwise 3 chunks of 10
  // bytes give 30, and a declared length of 25 lowers that to writes of 10, 10 and 5.
  std::uint64_t limit = plan.chunk_count == 0 ? FakeBodyStream::kMaxStreamBytes
                                              : static_cast<std::uint64_t>(plan.chunk_count) * plan.chunk_bytes;
  if (plan.declared_length) limit = std::min(limit, *plan.declared_length);
  // At least one byte long, or an unlimited plan with chunk_bytes 0 would never advance the loop.
  const std::string chunk(std::max<std::size_t>(plan.chunk_bytes, 1), 'x');
  std::string first = chunk;
  // The head overwrites the start of the first chunk without changing its size: "abc" in a chunk
  // of 8 gives "abcxxxxx", and a longer head is cut to the chunk.
  first.replace(0, std::min(plan.head.size(), first.size()), plan.head.substr(0, first.size()));
  for (std::uint64_t sent = 0; sent < limit;) {
    if (sent > 0 && plan.pause.count() > 0) co_await pause(plan.pause);
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - sent));
    const auto slice = asio::buffer(sent == 0 ? first.data() : chunk.data(), size);
    if (plan.declared_length) {
      std::tie(ec, written) = co_await asio::async_write(stream, slice, as_tuple);
    } else {
      std::tie(ec, written) = co_await asio::async_write(stream, http::make_chunk(slice), as_tuple);
    }
    if (ec) co_return false;
    sent += size;
    // Counts payload alone, not chunk framing, and is updated per write so that a later failure
    // still leaves the bytes sent before it.
    outcome.body_bytes_sent = sent;
  }
  // A plan of 30 bytes with 50 declared returns false here, which makes serve_requests end the
  // connection rather than leave the client waiting for the other 20.
  if (plan.declared_length) co_return outcome.body_bytes_sent == *plan.declared_length;
  // The zero-length chunk marks the end of a chunked body.
  std::tie(ec, written) = co_await asio::async_write(stream, http::make_chunk_last(), as_tuple);
  co_return !ec;
}

}  // namespace

asio::awaitable<void> serve_requests(AnyStream& stream, SessionContext& context, bool is_tls,
                                     const std::vector<std::string>& offered_alpn) {
  // Lives across requests because a read may also take in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser holds a single message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBodyBytes);
    parser.header_limit(kMaxRequestHeaderBytes);
    auto [ec, read] = co_await http::async_read(stream, buffer, parser, as_tuple);
    if (ec) co_return;  // the client closed, or sent something this fake does not read
    const auto& message = parser.get();
    const bool keep_alive = message.keep_alive();
    FakeRequest request = to_fake_request(message, is_tls, context.connection_id, offered_alpn);
    // The answer is picked before the request is moved into the log, and the request is logged
    // before any delay or write, so it is on record even if the answer fails.
    FakeAnswer answer = context.script->pick(request);
    FakeOutcome outcome;
    outcome.request_index = context.script->record(std::move(request));

    if (answer.head_delay.count() > 0) co_await pause(answer.head_delay);
    // Checked after the delay, so a drop can also come late; no response byte is sent.
    if (answer.drop_connection) {
      outcome.was_dropped = true;
      context.script->record_outcome(outcome);
      co_return;
    }
    outcome.is_complete = answer.stream ? co_await write_stream(stream, answer, keep_alive, outcome)
                                        : co_await write_whole(stream, answer, keep_alive, outcome);
    context.script->record_outcome(outcome);
    if (!outcome.is_complete || !keep_alive || answer.close_connection) co_return;
  }
}

}  // namespace vuru::test::detail
