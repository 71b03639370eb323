/*
 * Times sequential GETs through one HttpClient against a server on 127.0.0.1. run_pooled_client
 * picks the client, drives the timed_gets coroutine to its end on the calling thread, then sorts
 * the times and prints two percentiles. A failed request comes back as an empty vector, which
 * becomes exit status 1; zero requests end the same way.
 */
#include "bench/external/pooled_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/net/http_client.hpp"
#include "core/same_domain_routing/forward_clients.hpp"

namespace vuru::bench {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The milliseconds of each measured request; empty when one failed.
asio::awaitable<std::vector<double>> timed_gets(core::net::HttpClient& client, std::string url, unsigned requests,
                                                unsigned warmup) {
  std::vector<double> times;
  for (unsigned i = 0; i < warmup + requests; ++i) {
    core::net::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.max_response_body_bytes = 1 << 20;
    const auto start = Clock::now();
    auto answer = co_await client.send(std::move(request));
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "pooled client: the request failed: %s\n",
                   answer ? std::to_string(answer->status).c_str() : answer.error().text().c_str());
      co_return std::vector<double>{};
    }
    // Warm-up rounds are sent and checked like the others, but their times are dropped: with
    // warmup 2 and requests 3, i runs from 0 to 4 and rounds 2, 3 and 4 are kept.
    if (i >= warmup) times.push_back(took);
  }
  co_return times;
}

}  // namespace

int run_pooled_client(std::uint16_t port, unsigned requests, unsigned warmup, bool forwarding) {
  std::shared_ptr<core::net::HttpClient> client;
  if (forwarding) {
    auto built = core::same_domain_routing::build_forward_client(false);
    if (built) client = std::move(*built);
  } else {
    auto built = core::net::HttpClient::create(core::net::HttpClientOptions{});
    if (built) client = std::move(*built);
  }
  if (!client) {
    std::fprintf(stderr, "pooled client: no HTTP client\n");
    return 1;
  }
  asio::io_context io;
  auto done = asio::co_spawn(io, timed_gets(*client, "http://127.0.0.1:" + std::to_string(port) + "/", requests, warmup),
                             asio::use_future);
  // The coroutine advances only inside run, so calling get before it would block for good.
  io.run();
  std::vector<double> times = done.get();
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  // Indexes into the sorted times: of 100, p50 is element 50 and p90 element 90; of one, both are
  // element 0.
  std::printf("p50_ms=%.3f p90_ms=%.3f\n", times[times.size() / 2],
              times[std::min(times.size() - 1, times.size() * 9 / 10)]);
  return 0;
}

}  // namespace vuru::bench
