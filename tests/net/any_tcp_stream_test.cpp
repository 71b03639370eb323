// AnyTcpStream's read hold: a read waits before touching the socket while the hold says so, goes
// on when resumed, and ends with operation_aborted when the stream closes meanwhile.
#include "core/net/any_tcp_stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace vuru::core::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ConnectedPair {
  asio::io_context io;
  tcp::socket peer{io};
  std::optional<AnyTcpStream> stream;

  ConnectedPair() {
    tcp::acceptor acceptor{io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0}};
    boost::beast::tcp_stream client{io};
    client.socket().connect(acceptor.local_endpoint());
    peer = acceptor.accept();
    stream.emplace(std::move(client));
  }
};

// Runs what is ready (or, with `until_done`, until nothing is left), however the last run ended.
void drive(asio::io_context& io, bool until_done = false) {
  io.restart();
  if (until_done) {
    io.run_for(std::chrono::seconds(20));
  } else {
    io.poll();
  }
}

struct ReadResult {
  std::optional<boost::system::error_code> ec;
  std::size_t bytes = 0;
};

TEST(AnyTcpStreamHold, AHeldReadWaitsGoesOnWhenResumedAndEndsOnClose) {
  ConnectedPair pair;
  bool is_held = true;
  pair.stream->hold_reads_while([&] { return is_held; });
  asio::write(pair.peer, asio::buffer(std::string_view{"abc"}));

  std::array<char, 8> into{};
  ReadResult first;
  pair.stream->async_read_some(asio::buffer(into), [&](boost::system::error_code ec, std::size_t n) {
    first.ec = ec;
    first.bytes = n;
  });
  drive(pair.io);
  EXPECT_FALSE(first.ec) << "the read went on although held, with data waiting";
  pair.stream->resume_reads();  // still held: nothing changes
  drive(pair.io);
  EXPECT_FALSE(first.ec);

  is_held = false;
  pair.stream->resume_reads();
  drive(pair.io, true);
  ASSERT_TRUE(first.ec);
  EXPECT_FALSE(*first.ec);
  EXPECT_EQ(std::string_view(into.data(), first.bytes), "abc");

  // Held again, then closed: the waiting read ends instead of staying behind.
  is_held = true;
  ReadResult second;
  pair.stream->async_read_some(asio::buffer(into), [&](boost::system::error_code ec, std::size_t n) {
    second.ec = ec;
    second.bytes = n;
  });
  drive(pair.io);
  EXPECT_FALSE(second.ec);
  pair.stream->close();
  drive(pair.io, true);
  ASSERT_TRUE(second.ec);
  EXPECT_EQ(*second.ec, asio::error::operation_aborted);
  EXPECT_EQ(second.bytes, 0u);
}

}  // namespace
}  // namespace vuru::core::net
