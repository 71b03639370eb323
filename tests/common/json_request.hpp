#pragma once
// One JSON request to a test server on 127.0.0.1, for tests that speak to a fake service with raw
// requests: the body goes as application/json on every method but GET, and the answer comes back
// as its status and its body parsed as JSON (null when it is not JSON).

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vuru::test {

struct JsonReply {
  unsigned status = 0;
  boost::json::value body;
};

// `bearer`, when not empty, goes in an Authorization header. Waits at most 10 s.
inline JsonReply json_request(std::uint16_t port, boost::beast::http::verb method, std::string_view path,
                              const boost::json::object& body = {}, std::string_view bearer = {}) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver{io};
  boost::beast::tcp_stream stream{io};
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::string_body> request{method, path, 11};
  request.set(http::field::host, "127.0.0.1");
  if (!bearer.empty()) request.set(http::field::authorization, "Bearer " + std::string(bearer));
  if (method != http::verb::get) {
    request.set(http::field::content_type, "application/json");
    request.body() = boost::json::serialize(body);
  }
  request.prepare_payload();
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(response.body(), ec);
  return {response.result_int(), ec ? boost::json::value() : std::move(parsed)};
}

}  // namespace vuru::test
