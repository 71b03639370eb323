#include "tests/fake_service/fake_public_front.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

std::size_t count_of(const std::vector<core::tunnel_http::HttpWorkerEvent>& events, std::string_view type) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.type() == type ? 1 : 0;
  return n;
}

// The reasons of the agent's request_cancelled events.
std::vector<std::string> cancel_reasons(const std::vector<core::tunnel_http::HttpWorkerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* c = e.get_if<core::tunnel_http::event::RequestCancelled>()) out.push_back(c->reason);
  }
  return out;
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

  // The agent ends the request the front gave up (the service cancels it) before it takes the next one.
  ASSERT_TRUE(fx.events->wait_for([](const auto& events) {
    return count_of(events, "request_completed") + count_of(events, "request_cancelled") >= 1;
  }));
  fx.front = std::make_unique<FakePublicFront>(fx.work, route_for(web_project(), app_domain()));
  auto response = fx.loop.run(send_optional(fx.client, front_request(fx, "/next", "two")));
  ASSERT_TRUE(*response) << (*response).error().text();
  EXPECT_EQ((*response)->status, 200);
  EXPECT_EQ((*response)->body, "next");
  EXPECT_EQ(fx.work.stream_count(), 1u);
}

// A front made on the port of one that was closed while its clients were connected serves them
// there: the closed front's connections, lingering on that port, do not keep the new one out.
TEST(PublicFrontTest, AFrontOnTheClosedOnesPortServesItsClients) {
  TunnelFixture fx{1};
  ASSERT_TRUE(fx.wait_registered(1));
  fx.target.rest().answer({"POST", "/where"}, FakeAnswer::text("here"));
  const auto first = fx.loop.run(send_optional(fx.client, front_request(fx, "/where", "one")));
  ASSERT_TRUE(*first) << (*first).error().text();
  const std::uint16_t port = fx.front->port();
  // Closing the front closes the kept-alive connection from its side.
  fx.front.reset();
  fx.front = std::make_unique<FakePublicFront>(fx.work, route_for(web_project(), app_domain()), port);
  ASSERT_EQ(fx.front->port(), port);
  const auto again = fx.loop.run(send_optional(fx.client, front_request(fx, "/where", "two")));
  ASSERT_TRUE(*again) << (*again).error().text();
  EXPECT_EQ((*again)->status, 200);
  EXPECT_EQ((*again)->body, "here");
}

// Public clients that hang up before their answer free their workers at once: with every worker
// held by a request to a target that does not answer, each client closes its connection, the
// service cancels its request, and a new request is answered by a worker at once.
TEST(PublicFrontTest, ClientsThatHangUpMidRequestFreeTheirWorkers) {
  constexpr std::size_t kWorkers = 2;
  TunnelFixture fx{kWorkers};
  ASSERT_TRUE(fx.wait_registered(kWorkers));
  FakeAnswer silent = FakeAnswer::text("late");
  silent.head_delay = std::chrono::hours{1};  // far beyond the test
  fx.target.rest().answer({"GET", "/silent"}, silent);
  fx.target.rest().answer({"GET", "/next"}, FakeAnswer::text("next"));

  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint front{boost::asio::ip::make_address("127.0.0.1"), fx.front->port()};
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> clients;
  const std::string request = "GET /silent HTTP/1.1\r\nHost: app.vuru.test\r\n\r\n";
  for (std::size_t i = 0; i < kWorkers; ++i) {
    clients.push_back(std::make_unique<boost::asio::ip::tcp::socket>(io));
    clients.back()->connect(front);
    boost::asio::write(*clients.back(), boost::asio::buffer(request));
  }
  // Every worker carries one of them.
  ASSERT_TRUE(fx.events->wait_for([](const auto& events) { return count_of(events, "request_started") >= kWorkers; }));
  for (auto& client : clients) client->close();

  ASSERT_TRUE(fx.events->wait_for([](const auto& events) { return cancel_reasons(events).size() >= kWorkers; }));
  for (const auto& reason : cancel_reasons(fx.events->items())) EXPECT_EQ(reason, kPublicClientGone);
  const auto response = fx.send("GET", "/next", "app.vuru.test");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "next");
}

}  // namespace
}  // namespace vuru::test::tunnel
