#pragma once
// FakeService: a loopback stand-in for the cloud service. It runs its own io_context on its own
// thread and listens on 127.0.0.1 only, on ports the OS picks: one plain HTTP listener and one
// HTTPS listener whose certificate comes from a test CA generated for this instance. Both serve
// the same HTTP script (see fake_http.hpp). Further protocols of the service join as further
// listeners or scripts of this class.
//
// Start it in a fixture (construction starts it), stop it with stop() or by destroying it.
// Nothing is shared between instances.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fake_service/fake_http.hpp"
#include "tests/fake_service/test_ca.hpp"

namespace vuru::test {

namespace detail {
struct ListenerStats {
  std::atomic<std::size_t> accepted_connections{0};
  std::atomic<std::size_t> failed_handshakes{0};
};
}  // namespace detail

class FakeListener {
 public:
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"; the certificate covers 127.0.0.1.
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path_and_query) const { return origin() + std::string(path_and_query); }
  std::size_t accepted_connections() const { return stats_->accepted_connections.load(); }
  // TLS handshakes that did not complete (a client that rejected the certificate, for one).
  std::size_t failed_handshakes() const { return stats_->failed_handshakes.load(); }

 private:
  friend class FakeService;
  std::string scheme_;
  std::uint16_t port_ = 0;
  std::shared_ptr<detail::ListenerStats> stats_ = std::make_shared<detail::ListenerStats>();
};

class FakeService {
 public:
  FakeService();  // generates the CA, binds both listeners and starts the thread
  // The same on 127.0.0.1:`http_port` and `https_port` (0: one the OS picks); a port that cannot
  // be bound ends the process with a message naming it.
  FakeService(std::uint16_t http_port, std::uint16_t https_port);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Closes the listeners and every open connection and joins the thread. Idempotent.
  void stop();

  const TestCa& ca() const { return ca_; }
  const FakeListener& http() const { return http_; }
  const FakeListener& https() const { return https_; }
  // The REST API stand-in: scripted answers and the request log of both listeners.
  HttpScript& rest() { return *rest_; }

 private:
  struct Runtime;
  TestCa ca_;
  std::shared_ptr<HttpScript> rest_;
  FakeListener http_;
  FakeListener https_;
  std::unique_ptr<Runtime> runtime_;
};

// A loopback port that nothing listens on: bound once to learn a free port, then closed.
std::uint16_t closed_loopback_port();

// A fresh random identifier (a UUID v4 in text) for the records the fakes create.
std::string new_fake_id();

}  // namespace vuru::test
