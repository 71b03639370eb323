#include "core/diagnostics/probes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <vector>

#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::core::diagnostics {
namespace {

namespace asio = boost::asio;
using vuru::test::FakeAnswer;
using vuru::test::FakeRoute;
using vuru::test::FakeService;
using vuru::test::run_to_completion;

net::Url url_of(const std::string& text) {
  auto url = net::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

Resolver answering(std::optional<ResolvedAddresses> answer) {
  return [answer](std::string, std::uint16_t) -> asio::awaitable<std::optional<ResolvedAddresses>> {
    co_return answer;
  };
}

// A lookup that only ends when the probe's deadline cancels it.
asio::awaitable<std::optional<ResolvedAddresses>> never_answers(std::string, std::uint16_t) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor, std::chrono::hours(1)};
  co_await timer.async_wait(asio::use_awaitable);
  co_return std::nullopt;
}

ResolvedAddresses loopback(std::uint16_t port) {
  return {asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), port}};
}

struct ProbesTest : ::testing::Test {
  FakeService service;
  std::uint16_t closed = vuru::test::closed_loopback_port();

  ProbeOptions trusting_test_ca() const {
    ProbeOptions options;
    options.extra_ca_pem = service.ca().certificate_pem();
    return options;
  }
};

TEST_F(ProbesTest, EachFailureHasItsOwnVerdict) {
  const auto https_port = std::to_string(service.https().port());
  struct Case {
    std::string name;
    std::string url;
    ProbeOptions options;
    std::optional<EndpointProbeError> expected;  // none: passes
  };
  ProbeOptions empty_lookup;
  empty_lookup.resolver = answering(ResolvedAddresses{});
  ProbeOptions failing_lookup;
  failing_lookup.resolver = answering(std::nullopt);
  ProbeOptions slow_lookup;
  slow_lookup.resolver = never_answers;
  slow_lookup.step_timeout = std::chrono::milliseconds(20);
  ProbeOptions to_https = trusting_test_ca();
  to_https.resolver = answering(loopback(service.https().port()));
  // A closed address first: the probe goes on to the next one.
  ProbeOptions closed_then_open;
  closed_then_open.resolver = answering(ResolvedAddresses{loopback(closed)[0], loopback(service.http().port())[0]});

  const std::vector<Case> cases = {
      {"scheme without a default port", "gopher://127.0.0.1/", {}, EndpointProbeError::endpoint_invalid},
      {"closed plain port", "http://127.0.0.1:" + std::to_string(closed) + "/", {},
       EndpointProbeError::connection_failed},
      {"open plain port", service.http().url("/"), {}, std::nullopt},
      {"https without the test CA", service.https().url("/"), {}, EndpointProbeError::secure_connection_failed},
      {"https with the test CA", service.https().url("/"), trusting_test_ca(), std::nullopt},
      {"wss with the test CA", "wss://127.0.0.1:" + https_port + "/v1/connect", trusting_test_ca(), std::nullopt},
      {"name the certificate lacks", "https://service.example:" + https_port + "/", to_https,
       EndpointProbeError::secure_connection_failed},
      {"unusable server name", "https://-bad-.example:" + https_port + "/", to_https,
       EndpointProbeError::server_name_invalid},
      {"no address", "https://service.example/", empty_lookup, EndpointProbeError::dns_empty},
      {"resolver error", "https://service.example/", failing_lookup, EndpointProbeError::dns_failed},
      {"resolver too slow", "https://service.example/", slow_lookup, EndpointProbeError::dns_timeout},
      {"second address answers", "http://service.example/", closed_then_open, std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = url_of(c.url);
    auto probed = run_to_completion(probe_endpoint(url, c.options));
    if (c.expected) {
      ASSERT_FALSE(probed) << c.name;
      EXPECT_EQ(probed.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(probed) << c.name << ": " << (probed ? "" : probe_error_code(probed.error()));
    }
  }
}

TEST_F(ProbesTest, ControlServiceAsksForHealthWithoutFollowingRedirects) {
  struct Case {
    std::uint16_t status;
    DiagnosticCheckStatus expected;
    std::optional<std::string> code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {204, DiagnosticCheckStatus::passed, std::nullopt, "域名解析、加密连接和健康检查正常"},
      {301, DiagnosticCheckStatus::failed, "CONTROL_HEALTH_STATUS_INVALID", "控制服务健康检查返回 HTTP 301"},
      {503, DiagnosticCheckStatus::failed, "CONTROL_HEALTH_STATUS_INVALID", "控制服务健康检查返回 HTTP 503"},
  };
  for (const auto& c : cases) {
    service.rest().clear();
    const std::size_t before = service.rest().requests().size();
    FakeAnswer answer = FakeAnswer::empty(c.status);
    if (c.status == 301) answer.headers = {{"Location", service.https().url("/elsewhere")}};
    service.rest().answer(FakeRoute{"GET", "/api/v1/health"}, answer);
    auto base = url_of(service.https().url("/"));
    auto row = run_to_completion(check_control_service(base, trusting_test_ca()));
    EXPECT_EQ(row.id, "control_service");
    EXPECT_EQ(row.category, "network");
    EXPECT_EQ(row.status, c.expected) << c.status;
    EXPECT_EQ(row.error_code, c.code) << c.status;
    EXPECT_EQ(row.message, c.message);
    const auto requests = service.rest().requests();
    ASSERT_EQ(requests.size(), before + 1) << "the redirect is not followed";
    EXPECT_EQ(requests.back().path, "/api/v1/health");
    EXPECT_FALSE(requests.back().header("Authorization"));
  }

  // A failed probe sends nothing.
  const std::size_t before = service.rest().requests().size();
  auto closed_base = url_of("https://127.0.0.1:" + std::to_string(closed) + "/");
  auto row = run_to_completion(check_control_service(closed_base, trusting_test_ca()));
  EXPECT_EQ(row.error_code, "DIAGNOSTIC_CONNECTION_FAILED");
  EXPECT_EQ(service.rest().requests().size(), before);
}

TEST_F(ProbesTest, TheGroupReturnsFiveRowsInTheirFixedOrder) {
  const std::string port = std::to_string(closed);
  // The profile holds views: the texts must outlive the resolution.
  const std::string origin = "https://127.0.0.1:" + port;
  const std::string realtime = "wss://127.0.0.1:" + port + "/v1/connect";
  api::ProductProfile profile = api::PRODUCTION_PROFILE;
  profile.network.api_origin = origin;
  profile.network.grpc_endpoint = origin;
  profile.network.webhook_origin = origin;
  profile.network.realtime_url = realtime;
  auto environment = api::ClientEnvironment::resolve(profile);
  ASSERT_TRUE(environment) << environment.error().display();

  const std::vector<std::string> ids = {"control_service", "device_connection", "callback_service", "event_service",
                                        "update_service"};
  auto update = net::Url::parse("https://127.0.0.1:" + port + "/vuru/latest.json");
  auto rows = run_to_completion(run_network_checks(*environment, update, {}));
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]);
    EXPECT_EQ(rows[i].error_code, "DIAGNOSTIC_CONNECTION_FAILED") << ids[i];
  }

  Result<net::Url, UrlError> unparsable = UrlError{"bad"};
  rows = run_to_completion(run_network_checks(*environment, unparsable, {}));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4].id, "update_service");
  EXPECT_EQ(rows[4].error_code, "UPDATE_ENDPOINT_INVALID");
  EXPECT_EQ(rows[4].message, "构建期更新入口无效");
  EXPECT_EQ(rows[4].duration_ms, 0u);
  EXPECT_EQ(rows[3].error_code, "DIAGNOSTIC_CONNECTION_FAILED");
}

}  // namespace
}  // namespace vuru::core::diagnostics
