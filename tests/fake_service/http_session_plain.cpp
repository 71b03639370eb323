/*
 * Serves unencrypted connections by wrapping the socket in an AnyStream for the shared request
 * loop, with no ALPN offers.
 */
#include "tests/fake_service/any_stream.hpp"
#include "tests/fake_service/http_session.hpp"

namespace vuru::test::detail {

boost::asio::awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket, SessionContext context) {
  AnyStream stream(std::make_unique<StreamTransport<boost::asio::ip::tcp::socket>>(std::move(socket)));
  co_await serve_requests(stream, context, false, {});
}

}  // namespace vuru::test::detail
