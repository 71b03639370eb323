// The header, answer and handshake rules of forwarding and the WebSocket branch.

#include <gtest/gtest.h>

#include "core/same_domain_routing/dispatch.hpp"
#include "core/same_domain_routing/forwarding.hpp"

namespace vuru::core::same_domain_routing {
namespace {

// Folds a result into one string, so a single comparison tells success from the exact error text.
// The headers of a success are discarded; tests that need them call value() instead.
std::string refusal(const Result<HeaderPairs, std::string>& r) { return r ? std::string("ok") : r.error(); }

TEST(ForwardingRules, RequestHeaderLimitsAreInclusive) {
  HeaderPairs many;
  // The same name each time: the limit counts entries, not distinct names, so the 257th is
  // refused.
  for (int i = 0; i < 256; ++i) many.emplace_back("x-n", "v");
  EXPECT_EQ(refusal(upstream_request_headers(many, "h")), "ok");
  many.emplace_back("x-n", "v");
  EXPECT_EQ(refusal(upstream_request_headers(many, "h")), "浏览器请求 Header 数量超过安全上限");

  // Name and value bytes both count: 5 for "x-big" plus 65531 makes exactly 65536, which passes,
  // and one more byte is refused. The host passed separately is not part of the sum.
  HeaderPairs big = {{"x-big", std::string(65536 - 5, 'a')}};
  EXPECT_EQ(refusal(upstream_request_headers(big, "h")), "ok");
  big[0].second.push_back('a');
  EXPECT_EQ(refusal(upstream_request_headers(big, "h")), "浏览器请求 Header 大小超过安全上限");
}

TEST(ForwardingRules, HopByHopAndListedHeadersNeverReachTheTarget) {
  // The empty element between the commas is skipped, and X-Custom removes x-custom although the
  // case differs.
  const HeaderPairs browser = {{"connection", "keep-alive, , X-Custom"}, {"x-custom", "1"}, {"keep-alive", "5"},
                               {"host", "public.example"}, {"content-length", "3"}, {"proxy-authorization", "x"},
                               {"proxy-connection", "keep-alive"}, {"te", "trailers"}, {"x-kept", "a"},
                               {"x-kept", "b"}, {"upgrade", "websocket"}};
  const auto out = upstream_request_headers(browser, "app.local:3000").value();
  // Repeated headers stay separate and in order. The browser's host is gone, and the one passed in
  // comes last.
  EXPECT_EQ(out, (HeaderPairs{{"x-kept", "a"}, {"x-kept", "b"}, {"host", "app.local:3000"}}));

  // A malformed Connection list refuses the whole request, whereas in an answer it is tolerated.
  EXPECT_EQ(refusal(upstream_request_headers({{"connection", "bad name"}}, "h")), "Connection Header 包含非法名称");
  EXPECT_EQ(refusal(upstream_request_headers({{"bad name", "v"}}, "h")), "浏览器请求包含非法 Header 名称");
  EXPECT_EQ(refusal(upstream_request_headers({{"x", "a\x7f"}}, "h")), "浏览器请求包含非法 Header 值");
  // A bad value in a header that is removed anyway does no harm.
  EXPECT_EQ(refusal(upstream_request_headers({{"keep-alive", "a\x01"}}, "h")), "ok");
  // The host is checked even when the browser sent no headers, and has its own message.
  EXPECT_EQ(refusal(upstream_request_headers({}, "h\x01")), "项目 Host 策略结果无效");
}

TEST(ForwardingRules, BrowserResponseDropsConnectionScopedHeaders) {
  // Mixed-case names go in and lower-case ones are expected out. Content-Encoding must survive
  // because it describes the body, while the length and transfer coding belong to one connection's
  // framing.
  const HeaderPairs local = {{"Connection", "X-Drop"}, {"X-Drop", "1"}, {"Content-Length", "2"},
                             {"Proxy-Authenticate", "Basic"}, {"Set-Cookie", "a=1"}, {"Content-Encoding", "gzip"},
                             {"Transfer-Encoding", "chunked"}};
  const ProxyResponse answer = build_browser_response(200, local, "ok");
  EXPECT_EQ(answer.headers, (HeaderPairs{{"set-cookie", "a=1"}, {"content-encoding", "gzip"}}));
  // A malformed list in the answer removes only the fixed names.
  const ProxyResponse lenient = build_browser_response(200, {{"Connection", "bad name"}, {"X-Keep", "1"}}, "");
  EXPECT_EQ(lenient.headers, (HeaderPairs{{"x-keep", "1"}}));
  // 42 is no valid HTTP status, so the browser gets 502 in its place.
  EXPECT_EQ(build_browser_response(42, {}, "").status, 502);
}

TEST(ForwardingRules, EventStreamsAndFailureClasses) {
  // Case, the space before the semicolon and the parameters are ignored, but the media type must
  // match whole: a longer name with the same beginning fails.
  EXPECT_TRUE(is_event_stream({{"Content-Type", "TEXT/event-stream ; charset=utf-8"}}));
  EXPECT_FALSE(is_event_stream({{"Content-Type", "text/event-streams"}}));
  EXPECT_FALSE(is_event_stream({}));

  const auto code_of = [](HttpErrorKind kind, std::string text, bool tls, bool timed_out = false) {
    return classify_forward_error(HttpError{kind, std::move(text), timed_out}, tls).code;
  };
  EXPECT_EQ(code_of(HttpErrorKind::timeout, "x", true), "LOCAL_SAME_DOMAIN_TIMEOUT");
  // The timed_out flag outranks the kind, so a connect error that carries it is classed as a
  // timeout.
  EXPECT_EQ(code_of(HttpErrorKind::connect, "x", false, true), "LOCAL_SAME_DOMAIN_TIMEOUT");
  // The certificate text counts only when the target is reached over TLS; the same text without
  // TLS is a plain connect failure.
  EXPECT_EQ(code_of(HttpErrorKind::connect, "SSL certificate problem", true), "LOCAL_SAME_DOMAIN_TLS_FAILED");
  EXPECT_EQ(code_of(HttpErrorKind::connect, "SSL certificate problem", false), "LOCAL_SAME_DOMAIN_CONNECT_FAILED");
  EXPECT_EQ(code_of(HttpErrorKind::request, "reset", false), "LOCAL_SAME_DOMAIN_REQUEST_FAILED");
}

ProxyRequestHead upgrade_head(std::vector<std::pair<std::string, std::string>> extra, std::string method = "GET") {
  ProxyRequestHead head{std::move(method), "/ws", {{"host", "app.example.test"}}};
  for (auto& h : extra) head.headers.push_back(std::move(h));
  return head;
}

TEST(WebSocketRules, UpgradeRecognitionAndHandshakeChecks) {
  EXPECT_TRUE(is_websocket_upgrade_request(upgrade_head({{"upgrade", "WebSocket"}, {"connection", "keep-alive, Upgrade"}})));
  // Connection may be a list, but Upgrade must be the single token websocket.
  EXPECT_FALSE(is_websocket_upgrade_request(upgrade_head({{"upgrade", "websocket, h2c"}, {"connection", "upgrade"}})));
  EXPECT_FALSE(is_websocket_upgrade_request(upgrade_head({{"upgrade", "websocket"}, {"connection", "upgrade"}}, "POST")));

  const auto check = [](std::vector<std::pair<std::string, std::string>> headers) {
    // A valid upgrade pair goes in first, so each outcome below depends only on the sec-websocket
    // fields. The "key:" prefix keeps a returned key apart from an error message.
    headers.insert(headers.begin(), {{"upgrade", "websocket"}, {"connection", "Upgrade"}});
    auto key = validate_websocket_handshake(upgrade_head(std::move(headers)));
    return key ? "key:" + *key : key.error().message;
  };
  // The version is checked before the key: a good key alone still reports the missing version.
  EXPECT_EQ(check({{"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}}), "WebSocket 请求缺少版本");
  EXPECT_EQ(check({{"sec-websocket-version", "12"}}), "只支持 WebSocket Version 13");
  EXPECT_EQ(check({{"sec-websocket-version", " 13 "}}), "WebSocket 请求缺少 Sec-WebSocket-Key");
  // Without its padding the key has 22 characters, not a multiple of four, so it fails as an
  // encoding. The next key has 20 and decodes, but to 15 bytes instead of the required 16.
  EXPECT_EQ(check({{"sec-websocket-version", "13"}, {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ"}}),
            "Sec-WebSocket-Key 编码无效");
  EXPECT_EQ(check({{"sec-websocket-version", "13"}, {"sec-websocket-key", "dGhlIHNhbXBsZSBub25j"}}),
            "Sec-WebSocket-Key 长度无效");
  // Surrounding spaces are trimmed from the key that is returned, since the accept value is
  // computed from its exact text.
  EXPECT_EQ(check({{"sec-websocket-version", "13"}, {"sec-websocket-key", " dGhlIHNhbXBsZSBub25jZQ== "}}),
            "key:dGhlIHNhbXBsZSBub25jZQ==");
  // RFC 6455's sample.
  EXPECT_EQ(websocket_accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketRules, The101KeepsCookiesAndDropsTheHandshakesOwnFields) {
  const HeaderPairs local = {{"Set-Cookie", "s=1"}, {"Sec-WebSocket-Extensions", "permessage-deflate"},
                             {"Sec-WebSocket-Accept", "x"}, {"Upgrade", "websocket"}, {"X-App", "1"}};
  const auto fields = websocket_upgrade_response("dGhlIHNhbXBsZSBub25jZQ==", std::string("chat"), local).value();
  // The proxy's own fields come first, then the target's remaining ones. The target's accept value
  // is replaced by one for the browser's key, and its extensions are dropped, so the browser sees
  // none as agreed.
  EXPECT_EQ(fields, (HeaderPairs{{"connection", "Upgrade"},
                                 {"upgrade", "websocket"},
                                 {"sec-websocket-accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
                                 {"sec-websocket-protocol", "chat"},
                                 {"set-cookie", "s=1"},
                                 {"x-app", "1"}}));
  // A bad field from the target fails the whole upgrade instead of being left out.
  EXPECT_EQ(websocket_upgrade_response("k", std::nullopt, {{"X", "a\x01"}}).error(), "本机 WebSocket 响应 Header 值无效");
  EXPECT_EQ(websocket_upgrade_response("k", std::nullopt, {{"X Y", "a"}}).error(), "本机 WebSocket 响应 Header 名称无效");
}

}  // namespace
}  // namespace vuru::core::same_domain_routing
