#include "tests/fake_service/local_ws_echo.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/websocket_stream.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace websocket_ops = core::net::websocket_ops;
using tcp = asio::ip::tcp;
constexpr auto echo_as_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kEchoMessageLimit = 20 * 1024 * 1024;

}  // namespace

struct LocalWsEcho::Impl {
  explicit Impl(std::function<void(LocalWsEvent)> callback) : on_event{std::move(callback)} {}

  void record(LocalWsEvent event) const {
    if (on_event) on_event(std::move(event));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(echo_as_tuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // As a local service would: without Nagle's delay on small echoes.
    socket.set_option(tcp::no_delay(true));
    core::net::WebSocketStream ws{core::net::AnyTcpStream{beast::tcp_stream{std::move(socket)}}};
    ws.read_message_max(kEchoMessageLimit);
    // Each message goes back as one frame, as most servers send it (Beast would cut it into
    // frames of its 4 KiB write buffer).
    ws.auto_fragment(false);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) record({"ping", std::string(payload), 0});
      if (kind == websocket::frame_type::pong) record({"pong", std::string(payload), 0});
    });
    auto [accept_ec] = co_await websocket_ops::async_accept(ws, nullptr, echo_as_tuple);
    if (accept_ec) co_return;
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await websocket_ops::async_read(ws, buffer, echo_as_tuple);
      (void)n;
      if (ec) {
        if (ec == websocket::error::closed) {
          record({"close", std::string(ws.reason().reason.data(), ws.reason().reason.size()), ws.reason().code});
        }
        co_return;
      }
      const bool is_text = ws.got_text();
      // The scripted words are short texts; other messages are echoed without a copy.
      constexpr std::size_t kLongestWord = 16;
      const bool may_be_word = is_text && buffer.size() <= kLongestWord;
      if (on_event || may_be_word) {
        const std::string text = beast::buffers_to_string(buffer.data());
        record({is_text ? "text" : "binary", text, 0});
        if (may_be_word && text == "ping-me") {
          const websocket::ping_data data{"from-local"};
          (void)co_await websocket_ops::async_ping(ws, data, echo_as_tuple);
        }
        if (may_be_word && text.rfind("close:", 0) == 0) {
          const websocket::close_reason reason{static_cast<websocket::close_code>(std::stoi(text.substr(6))),
                                               "target bye"};
          (void)co_await websocket_ops::async_close(ws, reason, echo_as_tuple);
          co_return;
        }
        if (may_be_word && text == "ping-burst") {
          // kPingBurst unmasked pings "b0", "b1", ... in one write, ahead of the echo.
          std::string frames;
          for (std::size_t i = 0; i < kPingBurst; ++i) {
            const std::string data = "b" + std::to_string(i);
            frames += '\x89';
            frames += static_cast<char>(data.size());
            frames += data;
          }
          auto [burst_ec, burst_written] = co_await asio::async_write(ws.next_layer(), asio::buffer(frames), echo_as_tuple);
          (void)burst_written;
          if (burst_ec) co_return;
        }
        if (may_be_word && text == "deaf-to-close") {
          co_await read_close_unanswered(ws);
          co_return;
        }
        if (may_be_word && text == "close-raw-1014") {
          co_await close_raw_1014(ws);
          co_return;
        }
        if (may_be_word && text.rfind("close-raw:", 0) == 0) {
          // An unmasked server Close frame with the code, whatever it is, and "target bye".
          const auto code = static_cast<std::uint16_t>(std::stoi(text.substr(10)));
          std::string frame = {'\x88', static_cast<char>(2 + 10), static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
          frame += "target bye";
          (void)co_await asio::async_write(ws.next_layer(), asio::buffer(frame), echo_as_tuple);
          co_return;
        }
        if (may_be_word && text.rfind("edge:", 0) == 0) {
          // Frames a conforming library would not write, together in one write.
          if (const auto frames = edge_frames(text.substr(5))) {
            (void)co_await asio::async_write(ws.next_layer(), asio::buffer(*frames), echo_as_tuple);
            // The length promises more than ever comes: the connection stays open until the
            // client's Close, which is recorded.
            if (text == "edge:long-length") {
              if (auto event = co_await read_client_close(ws, "close")) record(std::move(*event));
            }
            // The socket stays open a moment after the Close, as a server's does while it waits
            // for the answer.
            if (text == "edge:ping-close") {
              asio::steady_timer linger{co_await asio::this_coro::executor, std::chrono::milliseconds{200}};
              (void)co_await linger.async_wait(echo_as_tuple);
            }
            co_return;
          }
        }
        if (may_be_word && text == "close-raw-1005") {
          // An unmasked server Close frame whose code is 1005 (0x03ED).
          const unsigned char frame[] = {0x88, 0x02, 0x03, 0xED};
          (void)co_await asio::async_write(ws.next_layer(), asio::buffer(frame), echo_as_tuple);
          co_return;
        }
      }
      ws.text(is_text);
      auto [write_ec, written] = co_await websocket_ops::async_write(ws, buffer.data(), echo_as_tuple);
      (void)written;
      if (write_ec) co_return;
    }
  }

  // An unmasked server frame.
  static std::string raw_frame(unsigned char first, std::string_view payload) {
    std::string frame = {static_cast<char>(first), static_cast<char>(payload.size())};
    frame += payload;
    return frame;
  }
  static std::string close_frame(std::uint16_t code, std::string_view reason) {
    std::string payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    payload += reason;
    return raw_frame(0x88, payload);
  }

  // The bytes of "edge:<name>", or none for an unknown name.
  static std::optional<std::string> edge_frames(std::string_view name) {
    // Messages, then a ping just before a plain Close: the reader is still busy with the
    // messages when the Close has been read.
    if (name == "ping-close") {
      std::string frames;
      for (std::size_t i = 0; i < kEdgeMessages; ++i) frames += raw_frame(0x81, "m" + std::to_string(i));
      return frames + raw_frame(0x89, "last") + close_frame(1000, "bye");
    }
    // A frame with a reserved bit set, then a Close with a code no Close may carry.
    if (name == "rsv-999") return raw_frame(0xC2, "x") + close_frame(999, "target bye");
    // A text frame that is not UTF-8, then the same Close.
    if (name == "utf8-999") return raw_frame(0x81, "\xFF") + close_frame(999, "target bye");
    // Two Close frames, the first with a code no Close may carry.
    if (name == "two-closes") return close_frame(999, "first") + close_frame(1000, "second");
    // A binary frame whose 64-bit length has its top bit set, and no payload.
    if (name == "long-length") return std::string{'\x82', '\x7F', '\x80', 0, 0, 0, 0, 0, 0, 0};
    return std::nullopt;
  }

  // Closes with 1014 and a reason in a frame of its own, as the library here would not read the
  // answer to it; then reads the client's answering Close off the socket and records it.
  asio::awaitable<void> close_raw_1014(core::net::WebSocketStream& ws) {
    const std::string reason = "target bye";
    std::string frame = {'\x88', static_cast<char>(2 + reason.size()), '\x03', '\xF6'};
    frame += reason;
    auto [write_ec, written] = co_await asio::async_write(ws.next_layer(), asio::buffer(frame), echo_as_tuple);
    (void)written;
    if (write_ec) co_return;
    if (auto event = co_await read_client_close(ws, "close")) record(std::move(*event));
  }

  // Reads the client's next frame off the socket, which must be a Close: FIN and opcode, the mask
  // bit with a length below 126, the key, the payload. Gives it as an event named `name`, or
  // nothing when the read fails or the frame is another.
  asio::awaitable<std::optional<LocalWsEvent>> read_client_close(core::net::WebSocketStream& ws, std::string name) {
    std::array<unsigned char, 2> head{};
    auto [head_ec, head_read] = co_await asio::async_read(ws.next_layer(), asio::buffer(head), echo_as_tuple);
    (void)head_read;
    if (head_ec || head[0] != 0x88 || (head[1] & 0x80) == 0 || (head[1] & 0x7F) >= 126) co_return std::nullopt;
    std::vector<unsigned char> rest(4 + (head[1] & 0x7F));
    auto [rest_ec, rest_read] = co_await asio::async_read(ws.next_layer(), asio::buffer(rest), echo_as_tuple);
    (void)rest_read;
    if (rest_ec) co_return std::nullopt;
    for (std::size_t i = 4; i < rest.size(); ++i) rest[i] ^= rest[(i - 4) % 4];
    LocalWsEvent event{std::move(name), "", 0};
    if (rest.size() >= 6) {
      event.code = static_cast<std::uint16_t>((rest[4] << 8) | rest[5]);
      event.payload.assign(rest.begin() + 6, rest.end());
    }
    co_return event;
  }

  // Reads the client's next frame off the socket, a Close, and records it as "close-unanswered";
  // never answers it, and records "eof" when the client drops the connection.
  asio::awaitable<void> read_close_unanswered(core::net::WebSocketStream& ws) {
    auto event = co_await read_client_close(ws, "close-unanswered");
    if (!event) co_return;
    record(std::move(*event));
    std::array<unsigned char, 256> more{};
    for (;;) {
      auto [ec, n] = co_await ws.next_layer().async_read_some(asio::buffer(more), echo_as_tuple);
      (void)n;
      if (ec) break;
    }
    record({"eof", "", 0});
  }

  std::function<void(LocalWsEvent)> on_event;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;
};

LocalWsEcho::LocalWsEcho(std::function<void(LocalWsEvent)> on_event)
    : impl_{std::make_unique<Impl>(std::move(on_event))} {
  const tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 0};
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread{[impl = impl_.get()] { impl->io.run(); }};
}

LocalWsEcho::~LocalWsEcho() {
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t LocalWsEcho::port() const noexcept { return impl_->port; }

}  // namespace vuru::test
