#pragma once
// A loopback HTTP/1.1 server (127.0.0.1, a port the system picks, a thread of its own) that keeps
// each request's raw head and its body (read by Content-Length) and answers {"ok":true}.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vuru::test {

class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // The requests received since the last call: head (up to and with the blank line) and body.
  std::vector<std::pair<std::string, std::string>> take();

 private:
  void serve();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> requests_;
};

// Runs `command` with `sh -c` with every proxy variable unset, so that nothing but the loopback
// server can take a request; its exit status as std::system gives it.
int run_without_proxy(const std::string& command);

}  // namespace vuru::test
