/*
 * Answers loopback connections one after another on a background thread, so that a test can send
 * real HTTP requests and then inspect them. The constructor has the listening socket and the port
 * ready before the thread starts. serve() stores requests under the mutex that take() locks to
 * empty the list. The destructor shuts the socket down to end a waiting accept(), then joins the
 * thread.
 */
#include "tests/common/echo_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "core/common/posix_shell.hpp"

namespace vuru::test {

EchoServer::EchoServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname() below reads the choice back.
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 8);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

EchoServer::~EchoServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  thread_.join();
}

std::vector<std::pair<std::string, std::string>> EchoServer::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

void EchoServer::serve() {
  while (!stopping_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t needed = 0;
    while (true) {
      const auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        head_end += 4;
        std::string lower = data.substr(0, head_end);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (const auto pos = lower.find("\r\ncontent-length:"); pos != std::string::npos) {
          // 17 is the length of the searched text, line break and colon included. A head of 100
          // bytes with a content length of 5 is complete at 105 bytes.
          needed = std::strtoul(lower.c_str() + pos + 17, nullptr, 10);
        }
      }
      if (head_end != std::string::npos && data.size() >= head_end + needed) break;
    }
    // Stored before the reply is sent, so a client that has its answer finds its request in
    // take().
    if (head_end != std::string::npos) {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(data.substr(0, head_end), data.substr(head_end, needed));
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}";
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(client, SHUT_WR);
    // Reads until the client closes, since closing with unread input could reset the connection
    // and lose the reply.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }
}

int run_without_proxy(const std::string& command) {
  // Quoting passes the whole command as one argument to the inner shell.
  const std::string wrapped =
      "env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY"
      " NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 sh -c " + core::posix_single_quoted(command);
  return std::system(wrapped.c_str());
}

}  // namespace vuru::test
