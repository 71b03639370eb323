/*
 * Tests whether a TCP connection to a target can be opened, and measures how long the answer took.
 * The probe first checks the request, then races the service's connector against a timer, and
 * builds its result from whichever finishes first. Refused input is an error, while an unreachable
 * or timed-out target is an ordinary result with reachable false and a message.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>
#include <vector>

#include "core/network_control/network_control.hpp"
#include "core/project_tree/records.hpp"
#include "core/project_tree/target_policy.hpp"

namespace vuru::core::network_control {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Errors come back as values instead of exceptions, so one failed connect can move on to the next
// endpoint.
constexpr auto kProbeTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kReachable = "目标端口可以建立 TCP 连接";
constexpr std::string_view kUnreachable = "无法连接目标端口，请确认本地服务已经启动";
constexpr std::string_view kTimedOut = "连接目标端口超时，请检查地址、端口和本地网络";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative count would turn into a huge number in the unsigned cast.
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

asio::awaitable<bool> connect_local_target(std::string host, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code parse_ec;
  const auto literal = asio::ip::make_address(host, parse_ec);
  if (!parse_ec) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver{executor};
    auto [resolve_ec, results] = co_await resolver.async_resolve(host, std::to_string(port), kProbeTuple);
    if (resolve_ec) co_return false;
    // A resolver may map the name elsewhere; only this machine's own addresses are probed.
    for (const auto& entry : results) {
      if (entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
    }
  }
  for (const auto& endpoint : endpoints) {
    tcp::socket socket{executor};
    auto [connect_ec] = co_await socket.async_connect(endpoint, kProbeTuple);
    if (!connect_ec) {
      // The connection has already proved the point, so errors while closing it don't change the
      // answer.
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      co_return true;
    }
  }
  co_return false;
}

asio::awaitable<CoreResult<TargetProbeResult>> probe_target(const Service& service, TargetProbeCommandRequest request) {
  const std::uint64_t timeout_ms = request.timeout_ms.value_or(kDefaultProbeTimeoutMs);
  if (request.target_scheme != project_tree::kSchemeHttp && request.target_scheme != project_tree::kSchemeHttps)
    co_return CoreError::invalid_config("目标协议只能是 HTTP 或 HTTPS");
  if (auto host = project_tree::validate_target_host(request.target_host); !host) co_return std::move(host).error();
  if (request.target_port == 0) co_return CoreError::invalid_config("目标端口必须在 1 到 65535 之间");

  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer deadline{co_await asio::this_coro::executor};
  deadline.expires_after(clamped_probe_timeout(timeout_ms));
  // The side that finishes first cancels the other. A connector answer of false also counts as
  // finishing; only an exception doesn't, and then the timer decides the outcome.
  auto outcome = co_await (service.connector()(request.target_host, request.target_port) ||
                           deadline.async_wait(kProbeTuple));

  TargetProbeResult result;
  // The index follows the operand order above: 0 is the connector, 1 the timer. In the timer's
  // case reachable keeps its default of false.
  if (outcome.index() == 0) {
    result.reachable = std::get<0>(outcome);
    result.message = std::string(result.reachable ? kReachable : kUnreachable);
  } else {
    result.message = std::string(kTimedOut);
  }
  result.duration_ms = elapsed_ms(start);
  result.target_scheme = request.target_scheme;
  result.target_host = std::move(request.target_host);
  result.target_port = request.target_port;
  co_return result;
}

}  // namespace vuru::core::network_control
