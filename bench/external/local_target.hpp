#pragma once
// LocalTarget: the small local HTTP/1.1 service every path of the external benchmark ends at. On
// 127.0.0.1 and a port the OS picks, it answers every request, whatever its method and path, with
// 200 and the same body (1 KiB unless told), keeping the connection open unless the client asks
// to close it. The answer is made once: a connection holds no copy of it.
// Each connection is served on a thread of its own with blocking reads: the lowest latency for the
// few connections a benchmark opens.
//
// Split: the answer goes out as Python's http.server writes it on HTTP/1.1, the head and then
// the body in a system call each, with Nagle's algorithm left on, so that the body waits for the
// head's acknowledgement (bench/external/split-answer).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vuru::bench {

class LocalTarget {
 public:
  static constexpr std::size_t kBodyBytes = 1024;

  enum class Writes {
    whole,           // the answer in one system call, Nagle's algorithm off
    head_then_body,  // the head, then the body, Nagle's algorithm on
  };

  // Listens at once; aborts with a message when 127.0.0.1 cannot be bound.
  explicit LocalTarget(Writes writes = Writes::whole, std::size_t body_bytes = kBodyBytes);
  ~LocalTarget();  // closes the listener and every connection, joining their threads
  LocalTarget(const LocalTarget&) = delete;
  LocalTarget& operator=(const LocalTarget&) = delete;

  std::uint16_t port() const noexcept { return port_; }

 private:
  void accept_loop();

  const Writes writes_;
  const std::size_t body_bytes_;
  // The whole answer serialised, for a connection kept alive and for one closing.
  const std::string kept_answer_;
  const std::string closing_answer_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  bool is_stopping_ = false;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> connections_;
  std::thread accept_thread_;
};

}  // namespace vuru::bench
