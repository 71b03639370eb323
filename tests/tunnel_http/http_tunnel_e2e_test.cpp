/*
 * Sends requests through the whole tunnel, from a public front over registered work streams to a
 * local target, and compares what the target received with what the client got back. The tests
 * cover host modes, HTTPS targets, exact paths, refusals, an oversized answer and heavy
 * concurrency. Each test owns a fresh fixture, so counts of received requests start at zero and
 * are used to show that nothing extra was forwarded. The streams have to be registered before a
 * test sends anything.
 */
#include "core/tunnel_http/manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <set>

#include "tests/common/request_line_recorder.hpp"
#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

// Gives an empty string when the header is missing, so that a failed comparison prints a readable
// value.
std::string error_code_of(const core::net::HttpResponse& response) {
  return std::string(response.header(kFakeErrorCodeHeader).value_or(""));
}

class TunnelE2eTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs with fewer than 32
  // registered streams.
  void SetUp() override { ASSERT_TRUE(fx.wait_registered(32)); }
  TunnelFixture fx;
};

struct HostModeCase {
  const char* name;
  core::Uuid domain;
  const char* public_host;
  // A function and not a string, because the target's port is known only once the fixture is
  // running.
  std::function<std::string(const TunnelFixture&)> expected_host;
};

TEST_F(TunnelE2eTest, RequestReachesThePlainTargetWithTheHostOfEachMode) {
  const std::vector<HostModeCase> cases = {
      {"public", app_domain(), "app.vuru.test", [](const TunnelFixture&) { return std::string("app.vuru.test"); }},
      {"target", target_domain(), "target.vuru.test",
       [](const TunnelFixture& f) { return "127.0.0.1:" + std::to_string(f.target.http().port()); }},
      {"custom", custom_domain(), "custom.vuru.test", [](const TunnelFixture&) { return std::string("backend.internal:9000"); }},
  };
  FakeAnswer answer = FakeAnswer::text("created", 201);
  // The answer tests the way back: two cookies that must not be merged, and X-Secret, which
  // Connection names and which must therefore be dropped.
  answer.headers = {{"X-Target", "yes"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Connection", "x-secret"},
                    {"X-Secret", "hidden"}};
  fx.target.rest().answer({"POST", "/orders/7"}, answer);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    fx.front->set_route(route_for(web_project(), c.domain));
    // The query holds an escape and the X-Custom value a tab, both of which have to arrive
    // unchanged. X-Drop is listed in Connection and must not arrive.
    auto response = fx.send("POST", "/orders/7?sort=desc&x=%20y", c.public_host,
                            {{"X-Custom", "value\twith tab"}, {"Connection", "x-drop"}, {"X-Drop", "gone"},
                             {"Content-Type", "application/json"}},
                            std::string(R"({"n":1})"));
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "created");
    EXPECT_EQ(response.header("x-target").value_or(""), "yes");
    EXPECT_FALSE(response.header("x-secret"));
    std::vector<std::string> cookies;
    // The name is compared case-sensitively although the target sent Set-Cookie, so this also
    // relies on names being lower-case by the time they reach the client.
    for (const auto& [name, value] : response.headers) {
      if (name == "set-cookie") cookies.push_back(value);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));

    // The target's log grows over the whole loop, so case i waits for i + 1 requests and looks at
    // the last one.
    const auto seen = fx.target.rest().wait_for_requests(i + 1);
    ASSERT_EQ(seen.size(), i + 1);
    const FakeRequest& got = seen.back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/orders/7");
    EXPECT_EQ(got.query, "sort=desc&x=%20y");
    EXPECT_EQ(got.body, R"({"n":1})");
    // Comparing the full list of values shows that exactly one Host arrived; reading just the
    // first could hide a leftover public Host.
    EXPECT_EQ(got.header_values("host"), std::vector<std::string>{c.expected_host(fx)});
    EXPECT_EQ(got.header("x-custom").value_or(""), "value\twith tab");
    EXPECT_EQ(got.header("content-type").value_or(""), "application/json");
    // The body {"n":1} is 7 bytes long.
    EXPECT_EQ(got.header("content-length").value_or(""), "7");
    EXPECT_EQ(got.header("user-agent").value_or(""), "Vexlin-Vuru-Agent/1.0.4");
    EXPECT_FALSE(got.header("x-drop"));
    // The target may well see a Connection header of the local hop, so only the client's token is
    // ruled out, not the header itself.
    EXPECT_FALSE(got.header("connection").has_value() && got.header("connection")->find("x-drop") != std::string::npos);
  }
}

TEST_F(TunnelE2eTest, HttpsTargetIsVerifiedWithItsCertificate) {
  fx.target.rest().answer({"GET", "/secure"}, FakeAnswer::json(R"({"ok":true})"));
  fx.front->set_route(route_for(secure_project(), tls_domain()));
  auto response = fx.send("GET", "/secure?q=1", "tls.vuru.test", {{"Accept", "application/json"}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true})");
  const auto seen = fx.target.rest().wait_for_requests(1);
  ASSERT_EQ(seen.size(), 1u);
  // The route, and not the request, selects TLS: the client call looks like the plain ones, and
  // this flag shows that the target was reached over TLS.
  EXPECT_TRUE(seen[0].is_tls);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "q=1");
  EXPECT_EQ(seen[0].header("host").value_or(""), "tls.vuru.test");
  EXPECT_EQ(seen[0].header("accept").value_or(""), "application/json");
}

TEST(TunnelPathTest, ForwardedPathsReachTheTargetByteForByte) {
  // The recorder keeps raw request lines, so a path that was decoded or normalised on the way
  // cannot pass unnoticed. It has to exist before the fixture, which takes its port as the
  // target's.
  RequestLineRecorder recorder;
  TunnelFixture fx{2, nullptr, nullptr, {}, recorder.port()};
  ASSERT_TRUE(fx.wait_registered(2));
  // Counts only the forwarded paths, so it can be compared with the number of recorded lines even
  // when refused paths lie in between.
  std::size_t arrived = 0;
  for (const auto& c : kForwardedPaths) {
    SCOPED_TRACE(c.path);
    auto response = fx.send("GET", std::string(c.path), "app.vuru.test");
    if (!c.is_origin_form) {
      // Not a request target the grammar admits: refused before anything is sent.
      EXPECT_EQ(response.status, 502);
      EXPECT_EQ(error_code_of(response), "LOCAL_REQUEST_FAILED");
      continue;
    }
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok");
    // The count goes up before the wait, so the call waits for this path's own line and not for
    // one that is already there.
    const auto lines = recorder.wait_for_lines(++arrived);
    ASSERT_EQ(lines.size(), arrived);
    EXPECT_EQ(lines.back(), "GET " + std::string(c.path) + " HTTP/1.1");
  }
  // Catches a refused path that reached the target after all; its line would make the total too
  // large.
  EXPECT_EQ(recorder.lines().size(), arrived);
}

struct RefusalCase {
  const char* name;
  FrontRoute route;
  const char* host;
  // Zero means that no body is sent at all, which is not the same as an empty one.
  std::size_t body_bytes;
  const char* code;
  const char* message;
};

TEST_F(TunnelE2eTest, RefusedRequestsGetTheirErrorAnswerAndNeverReachTheTarget) {
  // The routes start as valid ones and differ in one or two fields: one revision ahead, one
  // behind, and an inactive project with generation 0.
  FrontRoute stale = route_for(web_project(), app_domain());
  stale.config_revision = kRevision + 1;
  FrontRoute older = stale;
  older.config_revision = kRevision - 1;
  FrontRoute idle = route_for(idle_project(), idle_domain());
  idle.activation_generation = 0;
  const std::vector<RefusalCase> cases = {
      {"newer revision", stale, "app.vuru.test", 0, "CONFIG_REVISION_MISMATCH", "客户端配置版本已变化"},
      {"older revision", older, "app.vuru.test", 0, "CONFIG_REVISION_MISMATCH", "客户端配置版本已变化"},
      {"inactive project", idle, "idle.vuru.test", 0, "PROJECT_NOT_ACTIVE_ON_DEVICE", "项目当前未激活在本设备"},
      {"body over the limit", route_for(web_project(), app_domain()), "app.vuru.test", kRequestBodyLimit + 1,
       "LOCAL_REQUEST_FAILED", "请求Body超过Worker注册限制"},
      {"foreign host", route_for(web_project(), app_domain()), "other.vuru.test", 0, "LOCAL_REQUEST_FAILED",
       "公网Host与项目域名配置不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.front->set_route(c.route);
    std::optional<std::string> body;
    if (c.body_bytes > 0) body = std::string(c.body_bytes, 'b');
    auto response = fx.send("POST", "/refused", c.host, {}, body);
    // Each refusal has status 502, so the code in the header and the message in the body are what
    // tell the cases apart.
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(error_code_of(response), c.code);
    EXPECT_EQ(response.body, c.message);
  }
  // A body exactly at the limit is forwarded.
  fx.target.rest().answer({"POST", "/limit"}, FakeAnswer::text("ok"));
  fx.front->set_route(route_for(web_project(), app_domain()));
  // The case above with kRequestBodyLimit + 1 bytes is refused and this one with one byte less is
  // not, which fixes the limit as inclusive.
  auto at_limit = fx.send("POST", "/limit", "app.vuru.test", {}, std::string(kRequestBodyLimit, 'b'));
  EXPECT_EQ(at_limit.status, 200);
  // No wait is needed, as the client already holds the answer to /limit. A size of 1 shows that
  // none of the refused requests got this far.
  const auto seen = fx.target.rest().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/limit");
}

TEST_F(TunnelE2eTest, ResponseAboveTheMessageLimitEndsAsBodyTooLargeAndTheWorkerStaysUsable) {
  // The service granted 64 MiB, more than one stream message can carry.
  fx.target.rest().answer({"GET", "/huge"}, FakeAnswer::text(std::string(21u << 20, 'h')));
  // Registered along with the huge answer, to be used afterwards to show that the streams still
  // carry requests.
  fx.target.rest().answer({"GET", "/small"}, FakeAnswer::text("small"));
  auto huge = fx.send("GET", "/huge", "app.vuru.test");
  EXPECT_EQ(huge.status, 502);
  EXPECT_EQ(error_code_of(huge), "RESPONSE_BODY_TOO_LARGE");
  EXPECT_EQ(huge.body, "本地响应Body超过允许上限");
  // Every stream is still registered and serving.
  EXPECT_EQ(fx.work.live_registered(), 32u);
  // Forty requests over 32 streams mean that at least one stream serves more than once after the
  // failure.
  for (int i = 0; i < 40; ++i) {
    auto small = fx.send("GET", "/small", "app.vuru.test");
    ASSERT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "small");
  }
  // Still 32 streams in total, so none was dropped and replaced by a new one behind the scenes.
  EXPECT_EQ(fx.work.stream_count(), 32u);
}

TEST_F(TunnelE2eTest, ThirtyTwoConcurrentRequestsEachGetTheirOwnAnswer) {
  // As many clients as registered streams, so every request can be carried at the same time.
  constexpr int kClients = 32;
  for (int i = 0; i < kClients; ++i) {
    FakeAnswer answer = FakeAnswer::text("answer-" + std::to_string(i));
    answer.head_delay = 50ms;  // keeps the requests in flight together
    answer.headers = {{"X-Index", std::to_string(i)}};
    fx.target.rest().answer({"PUT", "/c/" + std::to_string(i)}, answer);
  }
  std::vector<std::future<std::optional<SendResult>>> pending;
  for (int i = 0; i < kClients; ++i) {
    core::net::HttpRequest request;
    request.method = "PUT";
    request.url = fx.front->url("/c/" + std::to_string(i));
    // The index appears in the path, the header, the body and the answer, so a mix-up of any one
    // of them is noticed.
    request.headers = {{"Host", "app.vuru.test"}, {"X-Index", std::to_string(i)}};
    request.body = "body-" + std::to_string(i);
    request.max_response_body_bytes = 1024;
    // All requests are started before any result is awaited; waiting inside this loop would send
    // them one after another.
    pending.push_back(fx.loop.spawn(send_optional(fx.client, std::move(request))));
  }
  for (int i = 0; i < kClients; ++i) {
    // get() blocks without a limit, so the bounded wait comes first and turns a hang into a
    // failure.
    ASSERT_EQ(pending[i].wait_for(kBound), std::future_status::ready);
    auto response = *pending[i].get();
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "answer-" + std::to_string(i));
    EXPECT_EQ(response->header("x-index").value_or(""), std::to_string(i));
  }
  const auto seen = fx.target.rest().wait_for_requests(kClients);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kClients));
  for (const auto& request : seen) {
    // Cuts off the three characters of "/c/", so "/c/17" gives "17". Requests arrive in no fixed
    // order, which is why the index is read from the request and not from the loop.
    const std::string index = request.path.substr(3);
    EXPECT_EQ(request.body, "body-" + index);
    EXPECT_EQ(request.header("x-index").value_or(""), index);
  }
  // Waiting on a condition keeps the check independent of whether the events are already there
  // when the answers arrive.
  ASSERT_TRUE(fx.events->wait_for([&](const auto& events) {
    std::size_t completed = 0;
    for (const auto& e : events) completed += e.type() == "request_completed" ? 1 : 0;
    return completed >= static_cast<std::size_t>(kClients);
  }));
}

// Two thousand requests from 32 clients at once, each with a body of its own: every answer goes
// back to the request it belongs to, and every request reaches the target exactly once.
TEST_F(TunnelE2eTest, ManyRequestsFromConcurrentClientsAreNeitherMixedNorLostNorDuplicated) {
  constexpr std::size_t kClients = 32;
  constexpr std::size_t kRequests = 2000;
  // The answer is computed from the request, so an answer given to the wrong client carries a
  // foreign tag and body.
  fx.target.rest().respond({"POST", "/mix"}, [](const FakeRequest& request) {
    FakeAnswer answer = FakeAnswer::text("echo:" + request.body);
    answer.headers = {{"X-Tag", request.header("x-tag").value_or("")}};
    return answer;
  });
  // Distinct bodies of varied length (up to a few KiB), tagged in a header as well.
  const auto body_of = [](std::size_t n) { return "request-" + std::to_string(n) + "-" + std::string(n % 7 * 500, 'a' + n % 26); };

  struct ClientTally {
    std::size_t answered = 0;
    // Faults are collected as text and reported from the test body, because the ASSERT macros
    // return plainly, which a coroutine does not allow.
    std::vector<std::string> faults;
  };
  // The coroutine reaches the test's locals through this closure, so run_client has to stay alive
  // until the last client is done.
  const auto run_client = [&](std::size_t first) -> asio::awaitable<ClientTally> {
    ClientTally tally;
    // Client c sends c, c + 32, c + 64 and so on, so the clients never share a number. Of the 2000
    // requests the first 16 clients send 63 each and the other 16 send 62.
    for (std::size_t n = first; n < kRequests; n += kClients) {
      core::net::HttpRequest request;
      request.method = "POST";
      request.url = fx.front->url("/mix");
      request.headers = {{"Host", "app.vuru.test"}, {"X-Tag", std::to_string(n)}};
      request.body = body_of(n);
      request.max_response_body_bytes = 64 * 1024;
      // A client waits for each answer before its next request, so at most 32 requests are in
      // flight at once.
      auto response = co_await fx.client->send(std::move(request));
      if (!response) {
        tally.faults.push_back(std::to_string(n) + ": " + response.error().text());
      } else if (response->status != 200 || response->body != "echo:" + body_of(n) ||
                 response->header("x-tag").value_or("") != std::to_string(n)) {
        tally.faults.push_back(std::to_string(n) + ": status " + std::to_string(response->status) + ", tag " +
                               std::string(response->header("x-tag").value_or("")) + ", body " +
                               response->body.substr(0, 40));
      } else {
        ++tally.answered;
      }
    }
    co_return tally;
  };
  std::vector<std::future<ClientTally>> clients;
  for (std::size_t c = 0; c < kClients; ++c) clients.push_back(fx.loop.spawn(run_client(c)));
  std::size_t answered = 0;
  for (auto& client : clients) {
    // A bound against a hang, not a measure of speed.
    ASSERT_EQ(client.wait_for(10 * kBound), std::future_status::ready);
    const ClientTally tally = client.get();
    answered += tally.answered;
    for (const auto& fault : tally.faults) ADD_FAILURE() << fault;
  }
  // Tallies count only fully correct answers, so a lost or mixed-up one leaves the sum below 2000.
  EXPECT_EQ(answered, kRequests);

  const auto seen = fx.target.rest().wait_for_requests(kRequests);
  ASSERT_EQ(seen.size(), kRequests);
  // One counter per request number. A total of 2000 alone would not do, since one lost request and
  // one duplicate would cancel out.
  std::vector<int> times_seen(kRequests, 0);
  for (const auto& request : seen) {
    const std::string tag = request.header("x-tag").value_or("");
    const std::size_t n = std::stoul(tag);
    // Stops before the index is used on times_seen, where a number out of range would write past
    // the end.
    ASSERT_LT(n, kRequests);
    EXPECT_EQ(request.body, body_of(n)) << tag;
    ++times_seen[n];
  }
  // Demands that all 2000 counters are exactly 1, which rules out both gaps and repeats.
  EXPECT_EQ(std::count(times_seen.begin(), times_seen.end(), 1), static_cast<std::ptrdiff_t>(kRequests));
}

}  // namespace
}  // namespace vuru::test::tunnel
