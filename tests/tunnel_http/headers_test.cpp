/*
 * Checks how header lists change as they cross the tunnel in each direction. Request headers go
 * through a protobuf list into build_request_headers, which lower-cases names, drops
 * connection-level fields and puts the upstream Host last; response headers go through
 * collect_response_headers, which also gathers repeated names. Both take a maximum count and a
 * maximum byte total, and the tests sit on and just past those limits. Two name and value
 * predicates, for event streams and for replayed headers, are checked on near misses.
 */
#include "core/tunnel_http/headers.hpp"

#include <gtest/gtest.h>

#include "agent_tunnel.pb.h"

namespace vuru::core::tunnel_http {
namespace {

// Takes a list of pairs and not a map, because the tests depend on repeated names and on the order
// of the fields.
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
  // X-Custom goes only because the Connection value lists it; the token is matched without regard
  // to case or to the blank after the comma. Host and Content-Length are dropped as sent, so the
  // public Host cannot appear beside the upstream one.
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
  // The two x-keep fields stay separate and in order, and the upstream host is appended after
  // everything that was kept.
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
  // One more than the limit of 256 passed below. The fields are tiny, 4 bytes each, so the byte
  // limit cannot be what refuses them.
  std::vector<std::pair<std::string, std::string>> many(257, {"x-a", "1"});
  // Each entry breaks one rule. The big value alone fills the 65536 bytes, and the 5 bytes of its
  // name push it over, which shows that names count too. The NUL value is built with an explicit
  // length of 3, since a plain literal would end at the NUL. The bad host comes with an empty
  // list, so the host is checked even when there is nothing to forward.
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
  // Each entry is 4 name bytes plus 252 value bytes, 256 in all. The added host field counts
  // toward neither limit, or this list would exceed both.
  EXPECT_TRUE(build_request_headers(headers(exact), "h", 256, 65536));
}

TEST(ResponseHeadersTest, GroupsValuesByNameAndCountsOnlyKeptHeaders) {
  // Of these seven fields three survive: both cookies and the content type. X-Gone falls because
  // Connection names it.
  const net::HttpHeaders raw = {{"Set-Cookie", "a"}, {"Content-Type", "text/plain"}, {"set-cookie", "b"},
                                {"Transfer-Encoding", "chunked"}, {"Connection", "x-gone"}, {"X-Gone", "1"},
                                {"Content-Length", "3"}};
  auto kept = collect_response_headers(raw, 3, 65536);
  ASSERT_TRUE(kept) << kept.error().message;
  // The second cookie moves up beside the first, ahead of the content type that stood between
  // them; the values stay separate fields.
  const ResponseHeaders expected = {{"set-cookie", "a"}, {"set-cookie", "b"}, {"content-type", "text/plain"}};
  EXPECT_EQ(*kept, expected);
  // The same input passes with a limit of 3 and fails with 2, so the four dropped fields are not
  // counted. The kept names and values come to 44 bytes, well over the 10 allowed in the next
  // check.
  EXPECT_EQ(collect_response_headers(raw, 2, 65536).error().message, "本地响应Header数量超过允许上限");
  EXPECT_EQ(collect_response_headers(raw, 3, 10).error().message, "本地响应Header总字节超过允许上限");
}

// Few fields are compared pairwise, many are sorted: either way a repeated name gathers its values
// at its first appearance, and fields of distinct names keep their order.
TEST(ResponseHeadersTest, GroupsRepeatedNamesAmongFewAndManyFields) {
  // "X-0: 0" up to "X-<count - 1>", then `extra`.
  const auto fields = [](int count, net::HttpHeaders extra) {
    net::HttpHeaders out;
    for (int i = 0; i < count; ++i) out.emplace_back("X-" + std::to_string(i), std::to_string(i));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  // The kept fields "x-<from>=<from> " up to `to`, as listed() writes them.
  const auto numbered = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += "x-" + std::to_string(i) + "=" + std::to_string(i) + " ";
    return out;
  };
  const auto listed = [](const ResponseHeaders& kept) {
    std::string out;
    for (const auto& [name, value] : kept) out += name + "=" + value + " ";
    return out;
  };
  struct Case {
    const char* name;
    net::HttpHeaders raw;
    std::string expected;
  };
  // Three fields and twenty stand for the two grouping methods. In "many repeated" the extra x-1
  // arrives twenty-first but is listed straight after the first x-1, before x-2, while the extra
  // X-19 follows the field that was already last. The case of the name differs in places, so
  // grouping has to ignore it.
  const std::vector<Case> cases = {
      {"few distinct", fields(3, {}), numbered(0, 3)},
      {"few repeated", fields(3, {{"X-0", "again"}}), "x-0=0 x-0=again " + numbered(1, 3)},
      {"many distinct", fields(20, {}), numbered(0, 20)},
      {"many repeated", fields(20, {{"x-1", "again"}, {"X-19", "last"}}),
       numbered(0, 2) + "x-1=again " + numbered(2, 20) + "x-19=last "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = collect_response_headers(c.raw, 64, 65536);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(listed(*kept), c.expected);
  }
}

TEST(ResponseHeadersTest, RecognisesEventStreams) {
  // Case, outer blanks and parameters are ignored, but the media type has to match in full: a
  // longer type or a trailing control byte is not an event stream.
  EXPECT_TRUE(is_event_stream({{"Content-Type", " Text/Event-Stream ; charset=utf-8"}}));
  EXPECT_FALSE(is_event_stream({{"Content-Type", "text/event-streams"}}));
  EXPECT_FALSE(is_event_stream({{"Content-Type", "text/event-stream\x01"}}));
  EXPECT_FALSE(is_event_stream({{"X-Type", "text/event-stream"}}));
}

TEST(ReplayHeaderTest, KeepsAllButConnectionLevelNames) {
  // Names are trimmed and compared without regard to case. An empty name matches nothing on the
  // list and is therefore kept.
  EXPECT_FALSE(keep_replay_header(" Host "));
  EXPECT_FALSE(keep_replay_header("X-Vexlin-Public-Request-Ticket"));
  EXPECT_TRUE(keep_replay_header("x-custom"));
  EXPECT_TRUE(keep_replay_header(""));
  for (const char* forwarded : {"Forwarded", " via", "X-Real-IP", "X-Forwarded-For", "x-forwarded-proto",
                                "X-Vexlin-Webhook-Secret", "x-vexlin-anything"}) {
    EXPECT_FALSE(keep_replay_header(forwarded)) << forwarded;
  }
  // X-Forwarded and X-Vexlinx differ from the refused names by the hyphen after the prefix, so a
  // prefix test without that hyphen would wrongly drop them.
  for (const char* kept : {"Authorization", "Cookie", "Stripe-Signature", "X-Forwarded", "X-Vexlinx"}) {
    EXPECT_TRUE(keep_replay_header(kept)) << kept;
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_http
