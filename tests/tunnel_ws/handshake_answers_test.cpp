// The local target's answer to the opening handshake: which answers the tunnel accepts, each
// against a scripted target on 127.0.0.1.

#include "core/tunnel_ws/local_connection.hpp"

#include <openssl/evp.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "core/common/base64.hpp"
#include "core/tunnel_ws/text_util.hpp"
#include "tests/control/control_test_support.hpp"

namespace vuru::core::tunnel_ws {
namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Computes the accept value of RFC 6455: the key with a fixed GUID appended, hashed with SHA-1 and
// written as base64. The key is hashed as the text it arrived as, without decoding it first. The
// buffer has room for the largest digest, so only the first `size` bytes, 20 for SHA-1, are
// encoded.
std::string accept_of(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

// Accepts one connection and answers its upgrade with `status_line`, the accept field the key
// asks for (on a 101) and `fields`; then waits for the client to go.
class ScriptedTarget {
 public:
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns. Port 0 lets the system pick a free port, which port() reads back.
  ScriptedTarget(std::string status_line, std::vector<std::string> fields)
      : status_line_{std::move(status_line)}, fields_{std::move(fields)} {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread{[this] { serve(); }};
  }
  ~ScriptedTarget() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Once a client is connected, serve() returns only when a read or write fails, so the client
    // must let go of its connection before this join can finish.
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket = acceptor_.accept(ec);
    if (ec) return;
    asio::streambuf head;
    asio::read_until(socket, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string request{asio::buffers_begin(head.data()), asio::buffers_end(head.data())};
    std::string key;
    // Field names are case-insensitive, so the search runs on a lowered copy. The key itself is
    // cut from the original request, because lowering base64 text would change the accept value.
    // This relies on both strings having the same positions.
    const std::string lower = ascii_lower(request);
    if (const auto at = lower.find("sec-websocket-key:"); at != std::string::npos) {
      // 18 is the length of "sec-websocket-key:", so the search for the value starts right after
      // the colon.
      const auto start = request.find_first_not_of(' ', at + 18);
      key = request.substr(start, request.find("\r\n", start) - start);
    }
    std::string answer = status_line_ + "\r\n";
    if (status_line_.find(" 101 ") != std::string::npos) {
      // The mandatory fields are correct for every 101, so a refusal in the table comes from the
      // extra fields and not from a bad accept value.
      answer += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept_of(key) + "\r\n";
    } else {
      // A length of zero ends the answer at the blank line, so the client need not wait for a
      // body.
      answer += "Content-Length: 0\r\n";
    }
    for (const auto& field : fields_) answer += field + "\r\n";
    answer += "\r\n";
    asio::write(socket, asio::buffer(answer), ec);
    // Reading until an error keeps this side open until the client leaves. A failed write leaves
    // `ec` set, and the loop is then skipped.
    std::array<char, 256> rest{};
    while (!ec) socket.read_some(asio::buffer(rest), ec);
  }

  std::string status_line_;
  std::vector<std::string> fields_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  // Declared last and started in the constructor's body, so serve() finds the other members
  // already built.
  std::thread thread_;
};

struct HandshakeAnswer {
  const char* name;
  std::vector<RawHeader> request;  // the browser's fields that reach the target
  const char* status_line;
  std::vector<std::string> fields;
  bool is_accepted;
};

TEST(HandshakeAnswers, OnlyAnAnswerTheClientCanSpeakOpensTheTunnel) {
  // The rows keep c_str() pointers into this string, so it has to outlive the table and stay
  // unchanged.
  const std::string switching = "HTTP/1.1 101 Switching Protocols";
  const std::vector<RawHeader> chat = {{"Sec-WebSocket-Protocol", "chat, superchat"}};
  // A blank value or a lone comma names no extension, so the blank field passes and the two-field
  // row fails because of its second field. For subprotocols both mismatches are refused: a choice
  // nobody asked for, and no choice when one was requested.
  const std::vector<HandshakeAnswer> cases = {
      {"plain answer", {}, switching.c_str(), {}, true},
      {"cookies and custom fields", {}, switching.c_str(), {"Set-Cookie: s=1", "X-Trace: t"}, true},
      {"blank extension field", {}, switching.c_str(), {"Sec-WebSocket-Extensions: "}, true},
      {"unoffered permessage-deflate", {}, switching.c_str(), {"Sec-WebSocket-Extensions: permessage-deflate"}, false},
      {"unoffered extension with parameters", {}, switching.c_str(),
       {"Set-Cookie: s=1", "sec-websocket-extensions: x-webkit; level=3"}, false},
      {"extension in a second field", {}, switching.c_str(),
       {"Sec-WebSocket-Extensions: ,", "Sec-WebSocket-Extensions: permessage-deflate"}, false},
      {"extension beside an agreed subprotocol", chat, switching.c_str(),
       {"Sec-WebSocket-Protocol: chat", "Sec-WebSocket-Extensions: permessage-deflate"}, false},
      {"requested subprotocol", chat, switching.c_str(), {"Sec-WebSocket-Protocol: superchat"}, true},
      {"subprotocol not requested", chat, switching.c_str(), {"Sec-WebSocket-Protocol: other"}, false},
      {"subprotocol without a request", {}, switching.c_str(), {"Sec-WebSocket-Protocol: chat"}, false},
      {"no subprotocol for a request", chat, switching.c_str(), {}, false},
      {"refused upgrade", {}, "HTTP/1.1 404 Not Found", {}, false},
  };
  test::ClientLoop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own target, since a target serves a single connection.
    ScriptedTarget target{c.status_line, c.fields};
    const auto url = core::net::Url::parse("ws://127.0.0.1:" + std::to_string(target.port()) + "/");
    ASSERT_TRUE(url);
    // The coroutine takes its input as parameters, which are copied into its frame. Captures would
    // live in the lambda object, which may be gone when the coroutine resumes.
    const auto outcome = loop.run([](core::net::Url to, std::vector<RawHeader> request)
                                      -> asio::awaitable<std::optional<LocalForwardError>> {
      auto connected = co_await connect_local_target(to, request, "127.0.0.1", false, 1024, 4096, 5s);
      if (!connected) co_return std::move(connected).error();
      // Dropping the connection ends the target's read loop, which its destructor waits for.
      connected->connection->drop();
      co_return std::nullopt;
    }(*url, c.request));
    if (c.is_accepted) {
      EXPECT_FALSE(outcome) << outcome->code << " " << outcome->message;
      continue;
    }
    if (!outcome) {
      ADD_FAILURE() << "the tunnel opened";
      continue;
    }
    EXPECT_EQ(outcome->code, kHandshakeFailed);
    EXPECT_EQ(outcome->stage, "handshake");
    EXPECT_EQ(outcome->message, "本地WebSocket服务握手失败");
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
