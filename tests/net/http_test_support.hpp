#pragma once
// Helpers of the HTTP client tests: running an awaitable to completion on a private io_context,
// and the clients and requests the tests share.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/net/http_client.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

using core::HttpError;
using core::HttpErrorKind;
using core::net::HttpClient;
using core::net::HttpClientOptions;
using core::net::HttpRequest;
using core::net::HttpResponse;
using HttpResult = core::Result<HttpResponse, HttpError>;

// Runs `awaitable` on a fresh io_context until it completes; an exception escapes to the test.
template <class T>
T run_awaitable(boost::asio::awaitable<T> awaitable) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(awaitable)); },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
  io.run();
  return std::move(*out);
}

// An awaitable that yields an optional, for the places (co_spawn, awaitable operators) that need
// a default-constructible result.
inline boost::asio::awaitable<std::optional<HttpResult>> send_optional(std::shared_ptr<HttpClient> client,
                                                                       HttpRequest request) {
  co_return co_await client->send(std::move(request));
}

inline std::shared_ptr<HttpClient> make_client(HttpClientOptions options) {
  auto client = HttpClient::create(std::move(options));
  if (!client) ADD_FAILURE() << "client not created: " << client.error().message;
  return client ? *client : nullptr;
}

// A client that trusts the fake's test CA.
inline std::shared_ptr<HttpClient> make_client(const FakeService& fake, HttpClientOptions options = {}) {
  options.extra_ca_pem = fake.ca().certificate_pem();
  return make_client(std::move(options));
}

inline HttpRequest get(std::string url, std::size_t max_body_bytes = 1 << 20) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.max_response_body_bytes = max_body_bytes;
  return request;
}

inline std::string describe(const HttpResult& result) {
  if (result) return "status " + std::to_string(result->status);
  return "error kind " + std::to_string(static_cast<int>(result.error().kind)) + ": " + result.error().message;
}

}  // namespace vuru::test
