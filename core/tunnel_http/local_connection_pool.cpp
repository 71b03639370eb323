/*
 * Keeps idle local connections for reuse, oldest at the front, under one mutex. put() appends;
 * take() searches from the newest end and removes what it returns, so a connection in use is not
 * in the list. Connections to discard are moved out under the lock and closed after its release.
 */
#include "core/tunnel_http/local_connection_pool.hpp"

#include <openssl/ssl.h>

#include <poll.h>

namespace vuru::core::tunnel_http {

bool LocalConnection::holds_input() {
  if (input.size() != 0) return true;
  if (!tls) return false;
  SSL* handle = tls->native_handle();
  // Bytes may wait decrypted, as unprocessed records or in the read BIO, where poll() on the
  // socket cannot see them.
  return SSL_pending(handle) > 0 || SSL_has_pending(handle) == 1 || BIO_ctrl_pending(SSL_get_rbio(handle)) > 0;
}

bool LocalConnection::is_alive() {
  if (!socket.is_open() || holds_input()) return false;
  pollfd polled{socket.native_handle(), POLLIN, 0};
  // With a zero time-out poll() returns at once; 0 means no input, end of stream or error. An idle
  // connection with something to read cannot be reused.
  return ::poll(&polled, 1, 0) == 0;
}

std::shared_ptr<LocalConnection> IdleLocalConnections::take(std::uint64_t owner, const LocalExchangeRequest& request) {
  const auto now = LocalConnection::Clock::now();
  std::vector<std::shared_ptr<LocalConnection>> stale;
  std::shared_ptr<LocalConnection> found;
  {
    std::lock_guard lock{mutex_};
    // Connections of any target idle for too long go first (a connector that is gone leaves
    // its own behind), oldest first.
    while (!idle_.empty() && now - idle_.front()->idle_since > kLocalIdleTimeout) {
      stale.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
    for (auto it = idle_.end(); it != idle_.begin();) {
      --it;
      if (!(*it)->serves(owner, request)) continue;
      std::shared_ptr<LocalConnection> connection = std::move(*it);
      // erase() yields the following element, so the next --it reaches the next older one.
      it = idle_.erase(it);
      if (connection->is_alive()) {
        found = std::move(connection);
        break;
      }
      stale.push_back(std::move(connection));
    }
  }
  for (auto& connection : stale) connection->close();
  return found;
}

void IdleLocalConnections::put(std::shared_ptr<LocalConnection> connection) {
  connection->idle_since = LocalConnection::Clock::now();
  std::shared_ptr<LocalConnection> dropped;
  {
    std::lock_guard lock{mutex_};
    // When full, the oldest connection gives way to the new one.
    if (idle_.size() >= kMaxIdleLocalConnections) {
      dropped = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
    idle_.push_back(std::move(connection));
  }
  if (dropped) dropped->close();
}

void IdleLocalConnections::shutdown() {
  std::vector<std::shared_ptr<LocalConnection>> idle;
  {
    std::lock_guard lock{mutex_};
    idle.swap(idle_);
  }
  for (auto& connection : idle) connection->close();
}

}  // namespace vuru::core::tunnel_http
