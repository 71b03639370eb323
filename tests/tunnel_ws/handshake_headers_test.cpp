/*
 * Checks which handshake fields cross the tunnel in each direction. Browser fields go through
 * build_request_headers, which also sets Host to the local address, and the target's answer goes
 * through filter_response_headers. check_local_subprotocol then compares the target's choice with
 * what the browser asked for. Both filters take a field count limit and a byte limit, and failures
 * come back as errors whose messages the tests compare in full.
 */
#include "core/tunnel_ws/handshake_headers.hpp"

#include <gtest/gtest.h>

namespace vuru::core::tunnel_ws {
namespace {

// Copies the values stored under a name. An absent name gives an empty vector, so a missing header
// shows up as a failed comparison and not as a null dereference.
std::vector<std::string> values(const HeaderMap& map, std::string_view name) {
  const auto* found = map.find(name);
  return found ? *found : std::vector<std::string>{};
}

TEST(RequestHeaders, ForwardsTheBrowserHeadersAndDropsConnectionScopedOnes) {
  // Connection names X-Trace here, which makes an otherwise ordinary field connection-scoped, so
  // it must vanish too. The two Cookie fields must stay separate and in order.
  const std::vector<RawHeader> in = {
      {"Origin", "https://app.test"},       {"Cookie", "a=1"},
      {"Cookie", "b=2"},                    {"User-Agent", "browser"},
      {"Sec-WebSocket-Protocol", "chat"},   {"Sec-WebSocket-Key", "abc"},
      {"Sec-WebSocket-Extensions", "deflate"}, {"Host", "public.test"},
      {"Connection", "keep-alive, X-Trace"}, {"X-Trace", "1"},
      {"Keep-Alive", "5"},                  {"Content-Length", "0"},
  };
  auto map = build_request_headers(in, "127.0.0.1:3000", 256, 65536);
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(values(*map, "origin"), std::vector<std::string>{"https://app.test"});
  EXPECT_EQ(values(*map, "cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(values(*map, "sec-websocket-protocol"), std::vector<std::string>{"chat"});
  EXPECT_EQ(values(*map, "host"), std::vector<std::string>{"127.0.0.1:3000"});
  for (const auto* dropped : {"sec-websocket-key", "sec-websocket-extensions", "connection", "x-trace", "keep-alive",
                              "content-length"}) {
    EXPECT_EQ(map->find(dropped), nullptr) << dropped;
  }
  // The replacement Host comes after the forwarded fields.
  EXPECT_EQ(map->entries.back().first, "host");
}

TEST(RequestHeaders, RefusesWhatCannotBeForwarded) {
  struct Case {
    std::vector<RawHeader> headers;
    std::string host;
    std::string message;
  };
  // One field more than the limit of 256 passed below.
  std::vector<RawHeader> many(257, RawHeader{"x-drop", "1"});
  // Names count towards the bytes as well as values: a 1-byte name and 65536 bytes of value make
  // 65537, one over the limit. The 65535-byte value further down makes exactly 65536. Each row's
  // host is a valid value except in the last, so the other errors come from the headers.
  const Case cases[] = {
      {many, "h", "服务端下发的WebSocket Header数量超过客户端安全上限"},
      {{{"x", std::string(65536, 'v')}}, "h", "服务端下发的WebSocket Header总字节超过客户端安全上限"},
      {{{"Connection", "x trace"}}, "h", "Connection包含非法的动态逐跳WebSocket Header名称"},
      {{{"bad name", "v"}}, "h", "服务端下发了非法的WebSocket Header名称"},
      {{{"x-value", "a\nb"}}, "h", "服务端下发了非法的WebSocket Header值"},
      {{}, "h\r\n", "上游Host不是合法HTTP Header值"},
  };
  for (const auto& c : cases) {
    auto map = build_request_headers(c.headers, c.host, 256, 65536);
    ASSERT_FALSE(map) << c.message;
    EXPECT_EQ(map.error().message, c.message);
    EXPECT_EQ(map.error().code, "LOCAL_WEBSOCKET_REQUEST_FAILED");
  }
  // Exactly the byte limit passes, and a control byte on a dropped header does not matter.
  EXPECT_TRUE(build_request_headers({{"x", std::string(65535, 'v')}}, "h", 256, 65536));
  EXPECT_TRUE(build_request_headers({{"Keep-Alive", "a\nb"}}, "h", 256, 65536));
}

TEST(ResponseHeaders, KeepsOnlyEndToEndHeadersWithinTheirLimits) {
  const std::vector<RawHeader> response = {{"Upgrade", "websocket"},           {"Connection", "Upgrade, X-Hop"},
                                           {"Sec-WebSocket-Accept", "x"},      {"X-Hop", "dropped"},
                                           {"Sec-WebSocket-Protocol", "chat"}, {"Set-Cookie", "s=1"}};
  auto kept = filter_response_headers(response, 128, 32768);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<RawHeader>{{"sec-websocket-protocol", "chat"}, {"set-cookie", "s=1"}}));

  // x-big alone takes 40005 bytes, over the limit of 32768, and Connection does not list it.
  auto too_big = filter_response_headers({{"x-big", std::string(40000, 'v')}, {"Connection", "x-dropped"},
                                          {"x-dropped", std::string(40000, 'v')}},
                                         128, 32768);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, "本地WebSocket响应Header总字节超过允许上限");
  EXPECT_EQ(too_big.error().code, "LOCAL_WEBSOCKET_HANDSHAKE_FAILED");
  // Headers the Connection header lists do not count.
  EXPECT_TRUE(filter_response_headers({{"Connection", "x-dropped"}, {"x-dropped", std::string(40000, 'v')}}, 128, 32768));
}

TEST(Subprotocol, TheChoiceMustBeOneTheBrowserAskedFor) {
  const std::vector<RawHeader> asked = {{"Sec-WebSocket-Protocol", "superchat, chat"}};
  auto chosen = check_local_subprotocol({{"sec-websocket-protocol", "chat"}}, asked);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::optional<std::string>{"chat"});
  // The answer has to name a single protocol, so a list is refused even though the browser asked
  // for both entries.
  EXPECT_EQ(check_local_subprotocol({{"sec-websocket-protocol", "chat, superchat"}}, asked).error().message,
            "本机 WebSocket 返回了非法子协议");
  // The comparison is case-sensitive: "Chat" does not match "chat".
  EXPECT_EQ(check_local_subprotocol({{"sec-websocket-protocol", "Chat"}}, {{"Sec-WebSocket-Protocol", "chat"}}).error().message,
            "本机 WebSocket 选择了浏览器未请求的子协议");
  // Making no choice is a success that holds an empty optional, not an error.
  EXPECT_EQ(*check_local_subprotocol({}, asked), std::nullopt);
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
