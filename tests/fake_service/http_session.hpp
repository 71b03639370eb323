#pragma once
// The connection loop of the fake's HTTP listeners: read a request, log it, answer it from the
// script, repeat while the connection is kept alive. Internal to the fake service.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fake_service/fake_http.hpp"
#include "tests/fake_service/fake_service.hpp"

typedef struct ssl_st SSL;

namespace vuru::test::detail {

// The ALPN lists clients offered, by connection, filled in by the TLS context's selection
// callback during the handshake and taken by the session right after it.
class AlpnOffers {
 public:
  void put(const SSL* connection, std::vector<std::string> protocols);
  std::vector<std::string> take(const SSL* connection);

 private:
  std::mutex mutex_;
  std::map<const SSL*, std::vector<std::string>> offers_;
};

struct SessionContext {
  std::shared_ptr<HttpScript> script;
  std::shared_ptr<ListenerStats> stats;
  std::uint64_t connection_id = 0;
};

class AnyStream;

// Serves requests on an established stream until the client closes, a read fails or an answer
// ends the connection.
boost::asio::awaitable<void> serve_requests(AnyStream& stream, SessionContext& context, bool is_tls,
                                            const std::vector<std::string>& offered_alpn);

boost::asio::awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket, SessionContext context);
boost::asio::awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                                       std::shared_ptr<AlpnOffers> offers, SessionContext context);

}  // namespace vuru::test::detail
