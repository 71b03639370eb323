/*
 * Serves prebuilt HTTP answers from blocking threads: the constructor listens and starts the
 * accept thread, which gives each connection a thread running a read-and-answer loop. The mutex
 * guards the stop flag and the socket list, which the destructor uses to wake blocked threads
 * before joining them.
 */
#include "bench/external/local_target.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vuru::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The whole answer, serialised once: a connection writes it with one system call.
std::string fixed_answer(std::size_t body_bytes, bool keep_alive) {
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body_bytes) + "\r\n";
  // HTTP/1.1 connections persist by default, so only the closing answer needs a header about it.
  if (!keep_alive) answer += "Connection: close\r\n";
  answer += "\r\n";
  answer.append(body_bytes, 'x');
  return answer;
}

void serve_connection(tcp::socket& socket, LocalTarget::Writes writes, const std::string& kept,
                      const std::string& closing, std::size_t body_bytes) {
  const bool is_split = writes == LocalTarget::Writes::head_then_body;
  boost::system::error_code ec;
  if (!is_split) socket.set_option(tcp::no_delay(true), ec);
  // Lives across requests, because a read may take in bytes of the next one; the parser handles a
  // single message and is made anew each time.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A request body over 1 MiB makes the read fail, which ends the connection.
    parser.body_limit(1 << 20);
    http::read(socket, buffer, parser, ec);
    // The client closed, or sent something that is not HTTP: either way the connection is over.
    if (ec) return;
    const bool keep_alive = parser.get().keep_alive();
    const std::string& answer = keep_alive ? kept : closing;
    if (is_split) {
      // The body is the tail of the answer, so the rest is the head: with 1024 body bytes the kept
      // answer is 1105 long and its head 81.
      const std::size_t head = answer.size() - body_bytes;
      asio::write(socket, asio::buffer(answer.data(), head), ec);
      if (!ec) asio::write(socket, asio::buffer(answer.data() + head, body_bytes), ec);
    } else {
      asio::write(socket, asio::buffer(answer), ec);
    }
    if (ec || !keep_alive) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

LocalTarget::LocalTarget(Writes writes, std::size_t body_bytes)
    : writes_{writes},
      body_bytes_{body_bytes},
      kept_answer_{fixed_answer(body_bytes, true)},
      closing_answer_{fixed_answer(body_bytes, false)},
      acceptor_{io_} {
  boost::system::error_code ec;
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), 0};
  acceptor_.open(at.protocol(), ec);
  // Each step runs only if the one before succeeded, so the message reports the first error.
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "LocalTarget: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
    std::abort();
  }
  // Binding to port 0 leaves the choice to the system, so the real port is read back here.
  port_ = acceptor_.local_endpoint().port();
  accept_thread_ = std::thread([this] { accept_loop(); });
}

LocalTarget::~LocalTarget() {
  {
    // Under the lock, a connection being accepted is either already listed and shut down here, or
    // sees the flag and is dropped. The joins come after the lock is released, since the accept
    // thread needs it to finish.
    std::lock_guard lock{mutex_};
    is_stopping_ = true;
    boost::system::error_code ignored;
    // Wakes the blocked accept and every blocked read.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    for (auto& socket : sockets_) socket->shutdown(tcp::socket::shutdown_both, ignored);
  }
  // Joined first: only this thread adds to connections_, so the list no longer changes while it is
  // walked.
  accept_thread_.join();
  for (auto& connection : connections_) connection.join();
}

void LocalTarget::accept_loop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    std::lock_guard lock{mutex_};
    // Tested before the error, so that the failed accept caused by stopping is not reported.
    if (is_stopping_) return;
    // A peer that gave up while in the backlog costs only its own connection.
    if (ec == asio::error::connection_aborted) continue;
    if (ec) {
      std::fprintf(stderr, "LocalTarget: accept failed, no more connections: %s\n", ec.message().c_str());
      return;
    }
    sockets_.push_back(socket);
    // The answers live as long as the target, which joins these threads first.
    connections_.emplace_back([this, socket] {
      serve_connection(*socket, writes_, kept_answer_, closing_answer_, body_bytes_);
    });
  }
}

}  // namespace vuru::bench
