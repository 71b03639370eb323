#pragma once
// SoakTarget: the local HTTP/1.1 target of the soak benchmark, on 127.0.0.1 and a port of the
// caller's choosing (0: the OS picks), so that a restarted target takes the place of the one that
// was killed. It answers the paths of soak_body.hpp from their seeds, keeping connections alive,
// and misbehaves on these paths:
//   /never      reads the request and never answers
//   /stall      sends a head announcing 1000 bytes, then nothing
//   /huge       sends 100 MB
//   /cut        announces 4096 bytes, sends 1000 and closes
//   /malformed  answers with a status line that is not HTTP
// /never and /stall hold the connection until the client closes it, and report how long it was
// held. Anything else gets 404. Connections are served by coroutines on two threads.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace vuru::bench {

class SoakTarget {
 public:
  // Called, on a thread of the target, when a client closes a connection held by /never or /stall.
  using OnReleased = std::function<void(std::string_view path, std::chrono::milliseconds held)>;

  // Listens at once; aborts with a message when 127.0.0.1:`port` cannot be bound.
  SoakTarget(std::uint16_t port, OnReleased on_released);
  ~SoakTarget();  // stops serving at once
  SoakTarget(const SoakTarget&) = delete;
  SoakTarget& operator=(const SoakTarget&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // Connections accepted so far.
  std::uint64_t accepts() const noexcept { return accepts_.load(std::memory_order_relaxed); }

  struct Impl;

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  OnReleased on_released_;
  std::atomic<std::uint64_t> accepts_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vuru::bench
