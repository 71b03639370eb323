#include "tests/fake_service/fake_public_front.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

std::size_t completed_requests(const std::vector<core::tunnel_http::HttpWorkerEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.type() == "request_completed" ? 1 : 0;
  return n;
}

core::net::HttpRequest front_request(const TunnelFixture& fx, const std::string& path, std::string body) {
  core::net::HttpRequest request;
  request.method = "POST";
  request.url = fx.front->url(path);
  request.headers = {{"Host", "app.vuru.test"}};
  request.body = std::move(body);
  request.max_response_body_bytes = 1024;
  return request;
}

// Plain and over TLS, the front answers request after request from one client, each with its
// own body.
TEST(PublicFrontTest, RequestAfterRequestIsAnsweredOverPlainAndTls) {
  TunnelFixture fx{2};
  ASSERT_TRUE(fx.wait_registered(2));
  fx.target.rest().respond({"POST", "/echo"}, [](const FakeRequest& request) {
    return FakeAnswer::text("echo:" + request.body);
  });
  core::net::HttpClientOptions trusting;
  trusting.extra_ca_pem = fx.target.ca().certificate_pem();
  auto tls_client = core::net::HttpClient::create(trusting);
  ASSERT_TRUE(tls_client);
  FakePublicFront tls_front{fx.work, route_for(web_project(), app_domain()), fx.target.ca().localhost()};

  struct FrontCase {
    const char* name;
    FakePublicFront* front;
    std::shared_ptr<core::net::HttpClient> client;
  };
  const std::vector<FrontCase> cases = {{"plain", fx.front.get(), fx.client}, {"tls", &tls_front, *tls_client}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) {
      core::net::HttpRequest request = front_request(fx, "/echo", std::string(c.name) + "-" + std::to_string(i));
      request.url = c.front->url("/echo");
      auto response = fx.loop.run(send_optional(c.client, std::move(request)));
      ASSERT_TRUE(*response) << (*response).error().text();
      EXPECT_EQ((*response)->status, 200);
      EXPECT_EQ((*response)->body, "echo:" + std::string(c.name) + "-" + std::to_string(i));
    }
  }
}

// One worker stream and more clients than that at once: the requests wait in line for the
// stream and each is answered with its own body.
TEST(PublicFrontTest, RequestsBeyondTheIdleWorkersWaitForOneAndGetTheirOwnAnswers) {
  TunnelFixture fx{1};
  ASSERT_TRUE(fx.wait_registered(1));
  fx.target.rest().respond({"POST", "/line"}, [](const FakeRequest& request) {
    FakeAnswer answer = FakeAnswer::text("echo:" + request.body);
    answer.head_delay = std::chrono::milliseconds{20};  // keeps the others waiting
    return answer;
  });
  constexpr int kClients = 6;
  std::vector<std::future<std::optional<SendResult>>> pending;
  for (int i = 0; i < kClients; ++i) {
    pending.push_back(fx.loop.spawn(send_optional(fx.client, front_request(fx, "/line", "body-" + std::to_string(i)))));
  }
  for (int i = 0; i < kClients; ++i) {
    ASSERT_EQ(pending[i].wait_for(kBound), std::future_status::ready);
    auto response = *pending[i].get();
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "echo:body-" + std::to_string(i));
  }
  EXPECT_EQ(fx.work.stream_count(), 1u);
}

// A front closed while a request is out gives up that exchange instead of waiting for its answer,
// and its worker stream takes the next front's request.
TEST(PublicFrontTest, ClosingTheFrontDuringAnExchangeDoesNotWaitForTheAnswer) {
  TunnelFixture fx{1};
  ASSERT_TRUE(fx.wait_registered(1));
  // The target holds the first answer until the test lets it go.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fx.target.rest().respond({"POST", "/held"}, [&entered, released](const FakeRequest&) {
    entered.set_value();
    released.wait();
    return FakeAnswer::text("held");
  });
  fx.target.rest().answer({"POST", "/next"}, FakeAnswer::text("next"));

  auto cut = fx.loop.spawn(send_optional(fx.client, front_request(fx, "/held", "one")));
  ASSERT_EQ(entered.get_future().wait_for(kBound), std::future_status::ready);
  auto closing = std::async(std::launch::async, [&] { fx.front.reset(); });
  // A bound against a front that waits for the held answer, not a measure of speed.
  const auto closed = closing.wait_for(kBound);
  release.set_value();
  ASSERT_EQ(closed, std::future_status::ready);
  ASSERT_EQ(cut.wait_for(kBound), std::future_status::ready);
  const auto cut_response = *cut.get();
  EXPECT_TRUE(!cut_response || cut_response->body != "held");

  // The agent ends the request the front gave up before it takes the next one.
  ASSERT_TRUE(fx.events->wait_for([](const auto& events) { return completed_requests(events) >= 1; }));
  fx.front = std::make_unique<FakePublicFront>(fx.work, route_for(web_project(), app_domain()));
  auto response = fx.loop.run(send_optional(fx.client, front_request(fx, "/next", "two")));
  ASSERT_TRUE(*response) << (*response).error().text();
  EXPECT_EQ((*response)->status, 200);
  EXPECT_EQ((*response)->body, "next");
  EXPECT_EQ(fx.work.stream_count(), 1u);
}

}  // namespace
}  // namespace vuru::test::tunnel
