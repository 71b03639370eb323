// Requests the parser or the limits refuse, plain and inside a CONNECT tunnel: each gets its
// refusal, nothing reaches the local target, and the proxy serves the next connection.

#include <gtest/gtest.h>

#include "tests/common/proxy_fixture.hpp"

namespace vuru::test::routing {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

enum class Path { plain, tunnel };

std::string path_name(Path path) { return path == Path::plain ? "plain" : "tunnel"; }

// A client on `path`, ready to send a request for the routed host.
std::unique_ptr<ProxyClient> open_client(ProxyFixture& fx, Path path) {
  auto client = std::make_unique<ProxyClient>(fx.port());
  if (path == Path::tunnel) {
    EXPECT_EQ(as_response(client->connect("app.example.test:443")).result_int(), 200u);
    EXPECT_FALSE(client->start_tls(fx.authority->certificate_pem(), "app.example.test"));
  }
  return client;
}

std::string request_line(Path path, std::string_view method = "GET", std::string_view target = "/x") {
  const std::string prefix = path == Path::plain ? "http://app.example.test" : "";
  return std::string(method) + " " + prefix + std::string(target) + " HTTP/1.1\r\n";
}

// The proxy still answers a plain request on a new connection.
void expect_still_serving(ProxyFixture& fx) {
  ProxyClient client{fx.port()};
  const Response answer = as_response(client.exchange(get("http://app.example.test/alive", "app.example.test")));
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_EQ(answer.body(), "alive");
}

class HostileRequests : public ::testing::TestWithParam<Path> {
 protected:
  HostileRequests() {
    fx.set_routes({fx.route({})});
    fx.target.rest().answer({"GET", "/alive"}, FakeAnswer::text("alive"));
    fx.target.rest().answer({"POST", "/upload"}, FakeAnswer::text("stored"));
  }
  ProxyFixture fx;
};

TEST_P(HostileRequests, OversizedHeaderFieldsAreRefusedAndTheProxyLivesOn) {
  struct Case {
    std::string label;
    std::string field;
    unsigned status;
  };
  const std::vector<Case> cases = {
      // Held by the parser, refused by the forwarding's byte limit.
      {"value of 65,533 bytes", "X-Big: " + std::string(65533, 'v'), 400},
      {"value of 65,534 bytes", "X-Big: " + std::string(65534, 'v'), 431},
      {"value of 1 MiB - 1 bytes", "X-Big: " + std::string(kMiB - 1, 'v'), 431},
      {"value of 1 MiB + 1 bytes", "X-Big: " + std::string(kMiB + 1, 'v'), 431},
      {"name of 65,534 bytes", std::string(65534, 'n') + ": v", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(path_name(GetParam()) + ", " + c.label);
    auto client = open_client(fx, GetParam());
    client->write_raw(request_line(GetParam()) + "Host: app.example.test\r\n" + c.field + "\r\n\r\n");
    const Response answer = as_response(client->read_response());
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer.body(), "浏览器请求 Header 大小超过安全上限");
    EXPECT_EQ(answer[http::field::content_type], "text/plain; charset=utf-8");
    expect_still_serving(fx);
  }
  EXPECT_EQ(fx.target.rest().requests().size(), cases.size());  // the liveness probes only
}

TEST_P(HostileRequests, MalformedHeadsAndBodiesGetAClearRefusal) {
  struct Case {
    std::string label;
    std::string head;  // after the request line
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::string host = "Host: app.example.test\r\n";
  const std::vector<Case> cases = {
      {"a space in a header name", host + "Bad Name: x\r\n\r\n", "", 400, "浏览器请求包含非法 Header 名称"},
      {"a control byte in a value", host + "X-Ctl: a\x01z\r\n\r\n", "", 400, "浏览器请求包含非法 Header 值"},
      {"a bad Content-Length", host + "Content-Length: 12x\r\n\r\n", "", 400, "浏览器请求格式无效"},
      {"a trailer field over 65,533 bytes", host + "Transfer-Encoding: chunked\r\n\r\n",
       "1\r\na\r\n0\r\nX-Trailer: " + std::string(70000, 't') + "\r\n\r\n", 413, "读取浏览器请求正文失败"},
      {"a bad chunk", host + "Transfer-Encoding: chunked\r\n\r\n", "zz\r\n", 413, "读取浏览器请求正文失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(path_name(GetParam()) + ", " + c.label);
    auto client = open_client(fx, GetParam());
    client->write_raw(request_line(GetParam(), c.body.empty() ? "GET" : "POST") + c.head + c.body);
    const Response answer = as_response(client->read_response());
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer.body(), c.text);
  }
  // A request line the parser cannot read.
  auto client = open_client(fx, GetParam());
  client->write_raw("GET\x01 / HTTP/1.1\r\n\r\n");
  const Response answer = as_response(client->read_response());
  EXPECT_EQ(answer.result_int(), 400u);
  EXPECT_EQ(answer.body(), "浏览器请求格式无效");
  expect_still_serving(fx);
  EXPECT_EQ(fx.target.rest().requests().size(), 1u);
}

// A chunk line or a trailer section that never ends, and extensions or trailers that add up past
// their limits: each is refused with the body's 413 once the proxy holds a bounded amount of it.
// The client sends 512 KiB of a line that never ends, far past the bound but a finite amount: a
// proxy that keeps reading without a bound would wait for the rest and never answer.
TEST_P(HostileRequests, ChunkExtensionsAndTrailersAreBounded) {
  struct Case {
    std::string label;
    std::string body;
    unsigned status;
  };
  const std::string endless(512 * 1024, 'e');
  std::string many_extensions;
  for (int i = 0; i < 20; ++i) many_extensions += "1;x=" + std::string(60 * 1024, 'x') + "\r\na\r\n";
  const std::vector<Case> cases = {
      {"an extension that never ends", "1;" + endless, 413},
      {"an extension that never ends on the last chunk", "1\r\na\r\n0;" + endless, 413},
      {"a trailer that never ends", "1\r\na\r\n0\r\nX-Trailer: " + endless, 413},
      {"extensions past the head limit in all", many_extensions + "0\r\n\r\n", 413},
      {"trailers past the trailer limit in all",
       "1\r\na\r\n0\r\nX-A: " + std::string(40 * 1024, 'a') + "\r\nX-B: " + std::string(40 * 1024, 'b') + "\r\n\r\n",
       413},
      {"a small extension and trailer", "1;name=value\r\na\r\n0;last\r\nX-Trailer: ok\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(path_name(GetParam()) + ", " + c.label);
    auto client = open_client(fx, GetParam());
    const Response answer = as_response(client->write_while_reading_response(
        request_line(GetParam(), "POST", "/upload") + "Host: app.example.test\r\nTransfer-Encoding: chunked\r\n\r\n" +
        c.body));
    EXPECT_EQ(answer.result_int(), c.status);
    if (c.status == 413) {
      EXPECT_EQ(answer.body(), "读取浏览器请求正文失败");
    }
    expect_still_serving(fx);
  }
}

// 100,000 distinct names fit the parser's 1 MiB; the count limit refuses them before any work
// grows with their number.
std::string many_distinct_headers(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "h";
    for (std::size_t n = i; n > 0 || name.size() == 1; n /= 36) name += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    out += name + ":\r\n";
  }
  return out;
}

TEST_P(HostileRequests, OneHundredThousandHeaderNamesMeetTheCountLimit) {
  const std::string many = many_distinct_headers(100000);
  ASSERT_LT(many.size(), kMiB - 4096);
  auto client = open_client(fx, GetParam());
  client->write_raw(request_line(GetParam()) + "Host: app.example.test\r\n" + many + "\r\n");
  const Response answer = as_response(client->read_response());
  EXPECT_EQ(answer.result_int(), 400u);
  EXPECT_EQ(answer.body(), "浏览器请求 Header 数量超过安全上限");
  if (GetParam() == Path::tunnel) {
    // The WebSocket upgrade path: its local connect would refuse the list, so it is refused first.
    auto upgrade = open_client(fx, GetParam());
    upgrade->write_raw(request_line(GetParam(), "GET", "/ws") +
                       "Host: app.example.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                       many + "\r\n");
    const Response refused = as_response(upgrade->read_response());
    EXPECT_EQ(refused.result_int(), 502u);
    EXPECT_EQ(refused.body(), "无法连接本机 WebSocket 服务");
  }
  EXPECT_TRUE(fx.target.rest().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, HostileRequests, ::testing::Values(Path::plain, Path::tunnel),
                         [](const ::testing::TestParamInfo<Path>& p) { return path_name(p.param); });

}  // namespace
}  // namespace vuru::test::routing
