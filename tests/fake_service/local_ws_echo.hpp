#pragma once
// A local WebSocket service on 127.0.0.1 for the WebSocket tunnel's tests and benchmark, on a
// port the system picks and a thread of its own. It echoes text and binary messages as they came;
// "ping-me" makes it ping the client first; "ping-burst" sends kPingBurst pings in one write
// before the echo; "close:<code>" makes it close with that code;
// "close-raw-1005" writes a Close frame with code 1005 itself, which a conforming endpoint never
// sends; "close-raw:<code>" writes one with any code and "target bye"; "close-raw-1014" writes a Close frame with 1014 and "target bye" itself and records the
// client's answering Close as read off the socket; "deaf-to-close" makes it read the client's next
// frame, a Close, off the socket and never answer it ("close-unanswered", then "eof" once the
// client drops the connection). "edge:<name>" writes frames a conforming library would not, in
// one write: "ping-close" kEdgeMessages texts "m0", "m1", ..., a ping "last" and a Close 1000 "bye", and
// keeps the socket open 200 ms more; "rsv-999" a frame with a reserved
// bit set, "utf8-999" a text frame that is not UTF-8, each then a Close 999 "target bye";
// "two-closes" a Close 999 "first" and a Close 1000 "second"; "long-length" a binary frame's
// head whose 64-bit length has its top bit set, and nothing more until the client's Close, which
// it records as read off the socket.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vuru::test {

inline constexpr std::size_t kPingBurst = 200;
inline constexpr std::size_t kEdgeMessages = 24;

// What the local service saw.
struct LocalWsEvent {
  std::string kind;  // "text", "binary", "ping", "pong", "close"
  std::string payload;
  std::uint16_t code = 0;
};

class LocalWsEcho {
 public:
  // `on_event` (optional) runs on the service's thread for every message, ping and Close it reads.
  explicit LocalWsEcho(std::function<void(LocalWsEvent)> on_event = {});
  ~LocalWsEcho();
  LocalWsEcho(const LocalWsEcho&) = delete;
  LocalWsEcho& operator=(const LocalWsEcho&) = delete;

  std::uint16_t port() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuru::test
