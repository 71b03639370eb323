// The controlled proxy end to end: plain proxy requests and CONNECT tunnels terminated with the
// route's leaf, forwarded to a local target started by the test.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/capture/export.hpp"
#include "tests/common/proxy_fixture.hpp"

namespace vuru::test::routing {
namespace {

namespace capture = core::capture;

// Loads each full record by the id its summary carries, so the result follows the order of the
// store's listing. Tests call it after the proxy has answered, and read fields that the summary is
// not asked for here.
std::vector<capture::CaptureRecord> records(const capture::RequestDebugger& debugger) {
  std::vector<capture::CaptureRecord> out;
  const auto summaries = debugger.store().list_summaries().value();
  for (const auto& summary : summaries) {
    out.push_back(*debugger.get_record(summary.capture_id).value());
  }
  return out;
}

// An absent header gives an empty optional. It tests false in the checks for removed headers and
// compares unequal to any expected text, so a missing header fails a comparison.
std::optional<std::string> header_of(const FakeRequest& request, std::string_view name) { return request.header(name); }

TEST(ProxyTunnel, ConnectTerminatesTlsAndForwardsWithTheRoutesHostAndPrefix) {
  ProxyFixture fx;
  // Host mode 3 sends the given host value as the Host header. It does not redirect the
  // connection: the request still arrives at the fixture's target, which therefore has to answer
  // at the prefixed path, "/api" plus "/x".
  fx.set_routes({fx.route({.prefix = "/api", .host_mode = 3, .host_value = "backend.internal:8080"})});
  fx.target.rest().answer({"GET", "/api/x"}, FakeAnswer::text("from target"));

  ProxyClient client{fx.port()};
  // The mixed case is deliberate input: the route is registered as app.example.test, so admission
  // has to compare host names without regard to case.
  const Response admitted = as_response(client.connect("App.Example.TEST:443"));
  ASSERT_EQ(admitted.result_int(), 200u);
  EXPECT_TRUE(admitted.body().empty());
  // The result tests true on an error, so a false value means the handshake succeeded with the
  // fixture's authority as trust anchor and the route's host as the name.
  ASSERT_FALSE(client.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  // The tunnel presents exactly the route's chain: the leaf, then the local CA.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.tls_handle());
  // OpenSSL lends this chain to the caller, so it is not freed here. On the client side it
  // includes the peer's own certificate, which is why leaf and CA count as two.
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(sk_X509_num(chain), 2);
  // No ALPN protocol is selected: HTTP/1.1 inside.
  const unsigned char* alpn = nullptr;
  unsigned alpn_length = 0;
  SSL_get0_alpn_selected(client.tls_handle(), &alpn, &alpn_length);
  // OpenSSL reports a length of zero when the handshake agreed on no protocol.
  EXPECT_EQ(alpn_length, 0u);

  for (int i = 0; i < 2; ++i) {  // keep-alive inside the tunnel
    // The request is built again in each round because the exchange below takes it by move.
    auto request = get("/x", "app.example.test");
    request.set("Proxy-Authorization", "Basic c2VjcmV0");
    request.set("X-Trace", "1");
    const Response answer = as_response(client.exchange(std::move(request)));
    EXPECT_EQ(answer.result_int(), 200u);
    EXPECT_EQ(answer.body(), "from target");
  }
  const auto seen = fx.target.rest().wait_for_requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/x");
  EXPECT_EQ(header_of(seen[0], "host"), "backend.internal:8080");
  EXPECT_EQ(header_of(seen[0], "x-trace"), "1");
  // Proxy credentials are meant for the proxy alone and must not travel on to the target, while an
  // ordinary header such as X-Trace does.
  EXPECT_FALSE(header_of(seen[0], "proxy-authorization"));
  EXPECT_EQ(header_of(seen[0], "user-agent"), "Vexlin-Vuru-Local-Routing/1.0.4");

  const auto recorded = records(*fx.debugger);
  ASSERT_EQ(recorded.size(), 2u);
  const capture::CaptureRecord& r = recorded[0];
  EXPECT_EQ(r.execution_route, capture::CaptureExecutionRoute::LOCAL_SAME_DOMAIN);
  EXPECT_EQ(r.source_kind, capture::CaptureSourceKind::LOCAL_DEVELOPER);
  EXPECT_EQ(r.request_origin, capture::CaptureRequestOrigin::EXTERNAL_REQUEST);
  EXPECT_FALSE(r.billable);
  EXPECT_EQ(r.source_ip, "127.0.0.1");
  EXPECT_EQ(r.origin_source_ip, "127.0.0.1");
  // The public fields hold what the browser asked for and the upstream fields what was sent to the
  // target. For this request "/x" became "/api/x", and app.example.test became
  // backend.internal:8080.
  EXPECT_EQ(r.public_scheme, "https");
  EXPECT_EQ(r.public_host, "app.example.test");
  EXPECT_EQ(r.public_path_and_query, "/x");
  EXPECT_EQ(r.upstream_path_and_query, "/api/x");
  EXPECT_EQ(r.upstream_host, "backend.internal:8080");
  EXPECT_EQ(r.status, capture::RequestExecutionStatus::completed);
  EXPECT_EQ(r.status_code, 200);
  // The record keeps the browser's headers as received, the proxy credentials included.
  bool saw_proxy_authorization = false;
  // The comparison is exact, so it also requires the spelling the client used, not a lower-case
  // form.
  for (const auto& line : r.request_headers) saw_proxy_authorization |= line.name == "Proxy-Authorization";
  EXPECT_TRUE(saw_proxy_authorization);
}

TEST(ProxyTunnel, PlainHttpThroughTheProxyIsForwardedToo) {
  ProxyFixture fx;
  fx.set_routes({fx.route({.prefix = "/base"})});
  fx.target.rest().answer({"GET", "/base/page"}, FakeAnswer::text("plain"));
  FakeAnswer moved = FakeAnswer::empty(301);
  moved.headers = {{"Location", "/elsewhere"}, {"Set-Cookie", "a=1"}};
  fx.target.rest().answer({"GET", "/base/moved"}, moved);

  ProxyClient client{fx.port()};
  // The request target is a full URI, and its authority picks the route. The Host header names a
  // host without a route, yet the request succeeds; the URI's port 8080 does not prevent the match
  // either.
  const Response page = as_response(client.exchange(get("http://app.example.test:8080/page", "ignored.example")));
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page.body(), "plain");
  // Redirects go back unchanged; the client never follows them.
  const Response redirect = as_response(client.exchange(get("/moved", "APP.example.test:80")));
  // This second request has only a path as its target, so the route is found through the Host
  // header, whose upper-case letters and port 80 are left out of the match.
  EXPECT_EQ(redirect.result_int(), 301u);
  EXPECT_EQ(redirect[http::field::location], "/elsewhere");
  EXPECT_EQ(redirect[http::field::set_cookie], "a=1");
  const auto seen = fx.target.rest().wait_for_requests(2);
  ASSERT_EQ(seen.size(), 2u);
  // The target sees the route's bare host name: neither port 8080 from the URI nor the client's
  // ignored.example is passed on.
  EXPECT_EQ(header_of(seen[0], "host"), "app.example.test");
  EXPECT_EQ(records(*fx.debugger).front().public_scheme, "http");
}

// The record names the port the browser addressed, so that its URL and its exported cURL command
// reach that port again; an authority of another host leaves the route's host name alone.
TEST(ProxyTunnel, TheRecordKeepsThePortTheBrowserAddressed) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  fx.target.rest().answer({"GET", "/page"}, FakeAnswer::text("plain"));
  const std::string port = std::to_string(fx.port());
  struct Case {
    std::string target, host, recorded;
  };
  // With a full URI, its authority decides the port: the user part is dropped, the host is lowered
  // and 8080 stays, while a URI without a port is recorded without one even if Host says 8080.
  // With a bare path, the port comes from Host.
  const Case cases[] = {
      {"http://app.example.test:" + port + "/page", "app.example.test:" + port, "app.example.test:" + port},
      {"http://user@APP.example.test:8080/page", "app.example.test", "app.example.test:8080"},
      {"http://app.example.test/page", "app.example.test:8080", "app.example.test"},
      {"/page", "App.Example.Test:" + port, "app.example.test:" + port},
      {"/page", "app.example.test", "app.example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " Host " + c.host);
    // Records of the previous case are dropped first, so that the single record expected below can
    // only belong to this case.
    ASSERT_TRUE(fx.debugger->clear_all());
    ProxyClient client{fx.port()};
    ASSERT_EQ(as_response(client.exchange(get(c.target, c.host))).result_int(), 200u);
    const auto recorded = records(*fx.debugger);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].public_host, c.recorded);
    const std::string command = capture::build_curl_export(recorded[0], capture::CaptureExportMode::raw).command;
    // The search includes the quotes and the path, so a missing or additional port in the exported
    // URL makes it fail.
    EXPECT_NE(command.find("'--url' 'http://" + c.recorded + "/page'"), std::string::npos) << command;
  }
}

// The record keeps each header name as the browser spelt it, on both paths, as the tunnel's
// records do; values of one name in different spellings still stand together, each with its own
// spelling. The local target gets the names in lower case. The local target's answer is recorded
// with its names as that target spelt them.
TEST(ProxyTunnel, TheRecordKeepsHeaderNamesAsTheBrowserSentThem) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  FakeAnswer page = FakeAnswer::text("plain");
  page.headers = {{"X-Answer-ID", "7"}, {"x-trace-SPAN", "s1"}};
  fx.target.rest().answer({"GET", "/page"}, page);
  // Accept and ACCEPT are sent with user-AGENT between them, so that the record has something to
  // regroup. The text is written raw because the exact spelling on the wire is what is being
  // tested.
  const std::string head_fields =
      "Host: app.example.test\r\nX-Trace-ID: 1\r\nAccept: a\r\nuser-AGENT: ua\r\nACCEPT: b\r\n\r\n";
  // Expected order: groups stand where their name first appeared. ACCEPT therefore moves up behind
  // Accept, and user-AGENT, sent before it, comes last.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Host", "app.example.test"}, {"X-Trace-ID", "1"}, {"Accept", "a"}, {"ACCEPT", "b"}, {"user-AGENT", "ua"}};
  for (const bool tunnelled : {false, true}) {
    SCOPED_TRACE(tunnelled ? "tunnel" : "plain");
    ASSERT_TRUE(fx.debugger->clear_all());
    ProxyClient client{fx.port()};
    if (tunnelled) {
      ASSERT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
      ASSERT_FALSE(client.start_tls(fx.authority->certificate_pem(), "app.example.test"));
      client.write_raw("GET /page HTTP/1.1\r\n" + head_fields);
    } else {
      // Both paths send the same header fields. Only the request line differs: a full URI for the
      // plain proxy request, a bare path inside the tunnel.
      client.write_raw("GET http://app.example.test/page HTTP/1.1\r\n" + head_fields);
    }
    EXPECT_EQ(as_response(client.read_response()).body(), "plain");
    const auto recorded = records(*fx.debugger);
    ASSERT_EQ(recorded.size(), 1u);
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& line : recorded[0].request_headers) lines.emplace_back(line.name, line.value);
    EXPECT_EQ(lines, want);
    std::vector<std::string> answered;
    for (const auto& line : recorded[0].response_headers) answered.push_back(line.name);
    // Only the presence of the two names is checked, in their exact spelling, so other headers in
    // the target's answer do not disturb the test.
    EXPECT_NE(std::find(answered.begin(), answered.end(), "X-Answer-ID"), answered.end()) << ::testing::PrintToString(answered);
    EXPECT_NE(std::find(answered.begin(), answered.end(), "x-trace-SPAN"), answered.end()) << ::testing::PrintToString(answered);
  }
  // The target is shared by both rounds and is not reset with the records, so it has seen one
  // request from each path.
  const auto seen = fx.target.rest().wait_for_requests(2);
  ASSERT_EQ(seen.size(), 2u);
  for (const FakeRequest& request : seen) {
    EXPECT_EQ(header_of(request, "x-trace-id"), "1");
    EXPECT_EQ(header_of(request, "user-agent"), "ua");
  }
}

TEST(ProxyTunnel, RefusalsCarryTheirPlainTextAnswers) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  struct Case {
    std::string method;
    std::string target;
    // No value leaves the Host line out altogether; an empty string sends the line with nothing
    // after it. The two get different refusals.
    std::optional<std::string> host;
    unsigned status;
    std::string body;
  };
  // The match is exact in both directions: neither the subdomain sub.app.example.test nor the
  // parent example.test is admitted by the route for app.example.test. An IPv4 address passes as a
  // well-formed name and is refused with 403 for having no route, whereas a wildcard, a single
  // label or a bracketed IPv6 address is already invalid and gets 400. A missing port is refused
  // like a wrong one.
  const std::vector<Case> cases = {
      {"CONNECT", "other.example.test:443", "other.example.test:443", 403, "CONNECT 目标不在 Vexlin Vuru 允许列表中"},
      {"CONNECT", "sub.app.example.test:443", std::nullopt, 403, "CONNECT 目标不在 Vexlin Vuru 允许列表中"},
      {"CONNECT", "example.test:443", std::nullopt, 403, "CONNECT 目标不在 Vexlin Vuru 允许列表中"},
      {"CONNECT", "10.0.0.1:443", std::nullopt, 403, "CONNECT 目标不在 Vexlin Vuru 允许列表中"},
      {"CONNECT", "app.example.test:8443", std::nullopt, 403, "Vexlin Vuru 只允许精确项目域名的 443 CONNECT"},
      {"CONNECT", "app.example.test", std::nullopt, 403, "Vexlin Vuru 只允许精确项目域名的 443 CONNECT"},
      {"CONNECT", "*.example.test:443", std::nullopt, 400, "CONNECT 目标域名无效"},
      {"CONNECT", "localhost:443", std::nullopt, 400, "CONNECT 目标域名无效"},
      {"CONNECT", "[::1]:443", std::nullopt, 400, "CONNECT 目标域名无效"},
      {"GET", "/", std::nullopt, 400, "代理请求缺少 Host"},
      {"GET", "/", "", 400, "代理请求 Host 无效"},
      {"GET", "http://[::1]:80/", std::nullopt, 400, "代理请求 URI Host 无效"},
      {"GET", "http://other.example.test/", std::nullopt, 403, "该域名不在 Vexlin Vuru 本机路由允许列表中"},
      {"GET", "http://192.168.1.1/", std::nullopt, 403, "该域名不在 Vexlin Vuru 本机路由允许列表中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Each case has its own connection, so no refusal can influence the answer to the next one.
    ProxyClient client{fx.port()};
    std::string raw = c.method + " " + c.target + " HTTP/1.1\r\n";
    if (c.host) raw += "Host: " + *c.host + "\r\n";
    raw += "\r\n";
    client.write_raw(raw);
    const Response answer = as_response(client.read_response());
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer.body(), c.body);
    EXPECT_EQ(answer[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(answer[http::field::cache_control], "no-store");
  }
  // All the refusals are made by the proxy itself, before anything is forwarded.
  EXPECT_TRUE(fx.target.rest().requests().empty());
}

TEST(ProxyTunnel, InsideATunnelOnlyTheTunnelsDomainIsServed) {
  ProxyFixture fx;
  // Both hosts have a route. The refusal below therefore comes from the tunnel being bound to one
  // domain, not from an unknown host.
  fx.set_routes({fx.route({}), fx.route({.hostname = "other.example.test"})});
  fx.target.rest().answer({"GET", "/"}, FakeAnswer::text("root"));
  ProxyClient client{fx.port()};
  ASSERT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
  ASSERT_FALSE(client.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  const Response other = as_response(client.exchange(get("/", "other.example.test")));
  // HTTP defines 421 as a request that was directed at a server unable to answer for that
  // authority.
  EXPECT_EQ(other.result_int(), 421u);
  EXPECT_EQ(other.body(), "TLS 连接中的 Host 与精确项目域名不一致");
  // Judged by the URI authority when there is one; a request without a path goes to "/".
  const Response same = as_response(client.exchange(get("https://APP.example.test", "other.example.test")));
  EXPECT_EQ(same.result_int(), 200u);
  EXPECT_EQ(same.body(), "root");
}

TEST(ProxyTunnel, AnEventStreamIsRefusedAndRecordedAsSuch) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  FakeAnswer events;
  // The odd capitals and the charset parameter check that the media type is recognised without
  // regard to case and with parameters attached.
  events.headers = {{"Content-Type", "Text/Event-Stream; charset=utf-8"}};
  events.stream = FakeBodyStream{.chunk_bytes = 16, .chunk_count = 0, .pause = 50ms};
  fx.target.rest().answer({"GET", "/events"}, events);
  ProxyClient client{fx.port()};
  ASSERT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
  ASSERT_FALSE(client.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  const Response answer = as_response(client.exchange(get("/events", "app.example.test")));
  EXPECT_EQ(answer.result_int(), 501u);
  EXPECT_EQ(answer.body(), "当前版本暂不支持 SSE 流式响应");
  const auto recorded = records(*fx.debugger);
  ASSERT_EQ(recorded.size(), 1u);
  // The stage shows that the decision falls on the answer's headers, without waiting for the
  // stream's body.
  EXPECT_EQ(recorded[0].error_stage, "response_headers");
  EXPECT_EQ(recorded[0].error_code, "UNSUPPORTED_SSE");
}

TEST(ProxyTunnel, SixteenMebibytesPassAndOneByteMoreNeverReachesTheTarget) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  // The target answers with the number of body bytes it received, so the test can tell that the
  // whole upload arrived and not just a part of it.
  fx.target.rest().respond({"POST", "/upload"}, [](const FakeRequest& request) {
    return FakeAnswer::text(std::to_string(request.body.size()));
  });
  ProxyClient client{fx.port()};
  ASSERT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
  ASSERT_FALSE(client.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  http::request<http::string_body> exact{http::verb::post, "/upload", 11};
  exact.set(http::field::host, "app.example.test");
  exact.body() = std::string(16 * 1024 * 1024, 'a');
  const Response passed = as_response(client.exchange(exact));
  EXPECT_EQ(passed.result_int(), 200u);
  EXPECT_EQ(passed.body(), std::to_string(16 * 1024 * 1024));

  // One byte more makes 16,777,217 bytes. The limit itself, 16,777,216, is still allowed.
  exact.body().push_back('b');
  const Response refused = as_response(client.exchange(exact));
  EXPECT_EQ(refused.result_int(), 413u);
  EXPECT_EQ(refused.body(), "请求正文超过 16 MiB 本机路由上限");
  // The count stays at the one upload that passed, so the longer body was refused before the
  // target heard of it.
  EXPECT_EQ(fx.target.rest().requests().size(), 1u);
}

TEST(ProxyTunnel, RemovingTheRouteMidRequestAnswers503AndMarksTheRecordCancelled) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  FakeAnswer slow = FakeAnswer::text("late");
  // The delay keeps the target silent long enough for the route to be removed while the proxy is
  // waiting for the answer.
  slow.head_delay = 30s;
  fx.target.rest().answer({"GET", "/slow"}, slow);
  ProxyClient client{fx.port()};
  client.write_raw("GET http://app.example.test/slow HTTP/1.1\r\nHost: app.example.test\r\n\r\n");
  // The removal must come after the request has reached the target. If it came earlier, the proxy
  // could find no route at all and refuse the request as an unlisted host instead of cancelling
  // it.
  ASSERT_EQ(fx.target.rest().wait_for_requests(1).size(), 1u);
  // An empty list removes the route and cancels its token, which ends the request in flight.
  fx.set_routes({});
  const Response answer = as_response(client.read_response());
  EXPECT_EQ(answer.result_int(), 503u);
  EXPECT_EQ(answer.body(), "项目已经切换到公网完整链路");
  const auto recorded = records(*fx.debugger);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].status, capture::RequestExecutionStatus::cancelled);
  EXPECT_EQ(recorded[0].error_message, "项目已经切换到公网完整链路");
  // The target is still holding the answer it was told to delay by 30 seconds, so it is stopped
  // explicitly.
  fx.target.stop();
}

TEST(ProxyTunnel, RefreshingWithAnUnchangedRouteKeepsTheTunnelAndAChangeClosesIt) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  fx.target.rest().answer({"GET", "/"}, FakeAnswer::text("ok"));
  ProxyClient client{fx.port()};
  ASSERT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
  ASSERT_FALSE(client.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  // A new leaf for the same route keeps the token: the tunnel stays up.
  fx.set_routes({fx.route({})});
  EXPECT_EQ(as_response(client.exchange(get("/", "app.example.test"))).result_int(), 200u);
  // A new generation counts as a different route even though host and target stay the same. The
  // old token is cancelled, and the tunnel closes without the client sending anything.
  fx.set_routes({fx.route({.generation = 2})});
  EXPECT_TRUE(client.closed_by_peer());
}

TEST(ProxyTunnel, StoppingTheProxyClosesOpenTunnelsAndRefusesNewConnections) {
  ProxyFixture fx;
  fx.set_routes({fx.route({})});
  ProxyClient tunnel{fx.port()};
  ASSERT_EQ(as_response(tunnel.connect("app.example.test:443")).result_int(), 200u);
  ASSERT_FALSE(tunnel.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  // This client never sends a byte, which covers a connection that is still waiting for its first
  // request when the proxy stops.
  ProxyClient idle{fx.port()};
  // The port is read while the proxy runs, since it is needed after the stop to show that nothing
  // listens there.
  const std::uint16_t port = fx.port();
  fx.stop_proxy();
  fx.loop.run(fx.proxy->stop());  // a second stop returns at once
  EXPECT_TRUE(tunnel.closed_by_peer());
  EXPECT_TRUE(idle.closed_by_peer());
  asio::io_context io;
  tcp::socket socket{io};
  boost::system::error_code ec;
  socket.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), port}, ec);
  // The error must be set: connecting to the old port has to fail once the listener is gone.
  EXPECT_TRUE(ec);

  // A new start binds a new port.
  auto restarted = sdr::ControlledLocalProxy::start(fx.loop.executor(), fx.table, fx.debugger);
  ASSERT_TRUE(restarted);
  EXPECT_NE((*restarted)->port(), 0);
  // The fixture does not know this second proxy, so the test has to stop it itself.
  fx.loop.run((*restarted)->stop());
}

}  // namespace
}  // namespace vuru::test::routing
