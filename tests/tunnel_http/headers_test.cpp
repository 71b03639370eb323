#include "core/tunnel_http/headers.hpp"

#include <gtest/gtest.h>

#include "agent_tunnel.pb.h"

namespace vuru::core::tunnel_http {
namespace {

google::protobuf::RepeatedPtrField<pb::Header> headers(std::vector<std::pair<std::string, std::string>> list) {
  google::protobuf::RepeatedPtrField<pb::Header> out;
  for (auto& [name, value] : list) {
    pb::Header* h = out.Add();
    h->set_name(name);
    h->set_value(value);
  }
  return out;
}

TEST(RequestHeadersTest, DropsConnectionLevelHeadersAndSetsTheUpstreamHost) {
  auto built = build_request_headers(headers({{"Host", "public.test"},
                                              {"Content-Length", "99"},
                                              {"Connection", "close, X-Custom"},
                                              {"X-Custom", "dropped"},
                                              {"Keep-Alive", "5"},
                                              {"X-Keep", "a"},
                                              {"x-keep", "b"},
                                              {"X-Bad-Skipped", "ok"},
                                              {"Accept", "text/plain"}}),
                                     "127.0.0.1:3000", 256, 65536);
  ASSERT_TRUE(built) << built.error().message;
  const net::HttpHeaders expected = {{"x-keep", "a"}, {"x-keep", "b"}, {"x-bad-skipped", "ok"},
                                     {"accept", "text/plain"}, {"host", "127.0.0.1:3000"}};
  EXPECT_EQ(*built, expected);
}

TEST(RequestHeadersTest, RefusesWhatCannotBeForwarded) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> list;
    std::string host;
    const char* message;
  };
  std::vector<std::pair<std::string, std::string>> many(257, {"x-a", "1"});
  const std::vector<Case> cases = {
      {"257 headers", many, "h", "服务端下发的请求Header数量超过客户端安全上限"},
      {"too many bytes", {{"x-big", std::string(65536, 'v')}}, "h", "服务端下发的请求Header总字节超过客户端安全上限"},
      {"blank in connection token", {{"Connection", "x a"}}, "h", "Connection包含非法的动态逐跳Header名称"},
      {"bad name", {{"x y", "1"}}, "h", "服务端下发了非法的请求Header名称"},
      {"NUL in value", {{"x-a", std::string("a\0b", 3)}}, "h", "服务端下发了非法的请求Header值"},
      {"bad host", {}, "a\x7f", "上游Host不是合法的HTTP Header值"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_request_headers(headers(c.list), c.host, 256, 65536);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, c.message);
    EXPECT_EQ(built.error().code, "LOCAL_REQUEST_FAILED");
  }
  // 256 entries totalling exactly 65536 bytes pass.
  std::vector<std::pair<std::string, std::string>> exact(256, {"x-ab", std::string(252, 'v')});
  EXPECT_TRUE(build_request_headers(headers(exact), "h", 256, 65536));
}

TEST(ResponseHeadersTest, GroupsValuesByNameAndCountsOnlyKeptHeaders) {
  const net::HttpHeaders raw = {{"Set-Cookie", "a"}, {"Content-Type", "text/plain"}, {"set-cookie", "b"},
                                {"Transfer-Encoding", "chunked"}, {"Connection", "x-gone"}, {"X-Gone", "1"},
                                {"Content-Length", "3"}};
  auto kept = collect_response_headers(raw, 3, 65536);
  ASSERT_TRUE(kept) << kept.error().message;
  const ResponseHeaders expected = {{"set-cookie", "a"}, {"set-cookie", "b"}, {"content-type", "text/plain"}};
  EXPECT_EQ(*kept, expected);
  EXPECT_EQ(collect_response_headers(raw, 2, 65536).error().message, "本地响应Header数量超过允许上限");
  EXPECT_EQ(collect_response_headers(raw, 3, 10).error().message, "本地响应Header总字节超过允许上限");
}

TEST(ResponseHeadersTest, RecognisesEventStreams) {
  EXPECT_TRUE(is_event_stream({{"Content-Type", " Text/Event-Stream ; charset=utf-8"}}));
  EXPECT_FALSE(is_event_stream({{"Content-Type", "text/event-streams"}}));
  EXPECT_FALSE(is_event_stream({{"Content-Type", "text/event-stream\x01"}}));
  EXPECT_FALSE(is_event_stream({{"X-Type", "text/event-stream"}}));
}

TEST(ReplayHeaderTest, KeepsAllButConnectionLevelNames) {
  EXPECT_FALSE(keep_replay_header(" Host "));
  EXPECT_FALSE(keep_replay_header("X-Vexlin-Public-Request-Ticket"));
  EXPECT_TRUE(keep_replay_header("x-custom"));
  EXPECT_TRUE(keep_replay_header(""));
  for (const char* forwarded : {"Forwarded", " via", "X-Real-IP", "X-Forwarded-For", "x-forwarded-proto",
                                "X-Vexlin-Webhook-Secret", "x-vexlin-anything"}) {
    EXPECT_FALSE(keep_replay_header(forwarded)) << forwarded;
  }
  for (const char* kept : {"Authorization", "Cookie", "Stripe-Signature", "X-Forwarded", "X-Vexlinx"}) {
    EXPECT_TRUE(keep_replay_header(kept)) << kept;
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_http
