/*
 * Serves TLS connections: completes the handshake, collects the protocols the client offered in
 * it, then runs the shared request loop over the encrypted stream. The offers are keyed by the
 * connection's SSL handle and guarded by a mutex.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/fake_service/any_stream.hpp"
#include "tests/fake_service/http_session.hpp"

namespace vuru::test::detail {
namespace {
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
}  // namespace

void AlpnOffers::put(const SSL* connection, std::vector<std::string> protocols) {
  std::lock_guard lock(mutex_);
  offers_[connection] = std::move(protocols);
}

// Removes the entry as it hands it over, so a second call, or one for a connection without offers,
// gives an empty list.
std::vector<std::string> AlpnOffers::take(const SSL* connection) {
  std::lock_guard lock(mutex_);
  auto found = offers_.find(connection);
  if (found == offers_.end()) return {};
  auto protocols = std::move(found->second);
  offers_.erase(found);
  return protocols;
}

boost::asio::awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                                       std::shared_ptr<AlpnOffers> offers, SessionContext context) {
  // No handshake time-out: a client that never finishes one only holds its session until stop().
  TlsStream tls_stream(std::move(socket), tls);
  auto [ec] = co_await tls_stream.async_handshake(boost::asio::ssl::stream_base::server,
                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
  // Taken before the error check so that a failed handshake leaves no entry behind for a later
  // connection whose SSL object reuses the address.
  const std::vector<std::string> offered_alpn = offers->take(tls_stream.native_handle());
  if (ec) {
    context.stats->failed_handshakes.fetch_add(1);
    co_return;
  }
  AnyStream stream(std::make_unique<StreamTransport<TlsStream>>(std::move(tls_stream)));
  co_await serve_requests(stream, context, true, offered_alpn);
}

}  // namespace vuru::test::detail
