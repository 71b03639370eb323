/*
 * Runs the two ends of a tunnel on loopback: a fake service with its public front, and the agent's
 * worker pool that connects to it. Each public class holds an Impl whose constructor starts its
 * end and whose destructor takes it down. The service has to be up first, since the agent is given
 * its gRPC port; wait_ready then tells when enough workers have registered. On the agent's side
 * the pool runs as one coroutine on a set of io threads, ended through a cancellation token.
 */
#include "bench/external/tunnel_stack.hpp"
#include "bench/tunnel_bench_project.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>

#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/agent/agent_runtime.hpp"
#include "core/api/client_environment.hpp"
#include "core/project_tree/cache.hpp"
#include "core/tunnel_http/manager.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::bench {
namespace {

namespace asio = boost::asio;
namespace pt = core::project_tree;

test::FrontRoute stack_route() {
  test::FrontRoute route = tunnel_bench_route();
  // wrk sends Host 127.0.0.1:port; the service would route by the project's own host.
  route.public_host = kTunnelBenchHost;
  return route;
}

// The channel the product would make for a service at 127.0.0.1:port: its message limit, keep-alive
// pings and reconnect settings.
core::api::GrpcChannel product_channel(std::uint16_t port) {
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
  core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
  // A copy of the production profile with these four addresses replaced: only the gRPC endpoint
  // leads to the service, the others point at port 9 on loopback.
  profile.network.api_origin = "http://127.0.0.1:9";
  profile.network.grpc_endpoint = endpoint;
  profile.network.webhook_origin = "http://127.0.0.1:9";
  profile.network.realtime_url = "ws://127.0.0.1:9/v1/connect";
  auto environment = core::api::ClientEnvironment::resolve(profile);
  // A failed resolve is put into the channel's result type, so that the one check below reports
  // either failure.
  auto channel = environment ? environment->grpc_channel() : core::CoreResult<core::api::GrpcChannel>{environment.error()};
  if (!channel) {
    std::fprintf(stderr, "agent: no channel to the service: %s\n", channel.error().display().c_str());
    std::abort();
  }
  return std::move(channel).value();
}

}  // namespace

// Declared in order of dependence: the work is installed into the tunnel and the front is built on
// the work, so they are destroyed the other way round. The front is optional because it is built
// in the constructor's body, after install.
struct ServiceStack::Impl {
  Impl(std::uint16_t grpc_port, std::uint16_t front_port)
      : tunnel{test::FakeTunnel::Transport::plaintext, test::FakeTunnel::Services::http_work_only, grpc_port} {
    work.install(tunnel);
    front.emplace(work, stack_route(), front_port);
    // Millions of requests in a run: nothing of them is kept.
    front->keep_received_headers(false);
  }
  ~Impl() { front.reset(); }

  test::FakeTunnel tunnel;
  test::FakeHttpWork work;
  std::optional<test::FakePublicFront> front;
};

ServiceStack::ServiceStack() : ServiceStack(0, 0) {}

ServiceStack::ServiceStack(std::uint16_t grpc_port, std::uint16_t front_port)
    : impl_{std::make_unique<Impl>(grpc_port, front_port)} {}

ServiceStack::~ServiceStack() = default;

std::uint16_t ServiceStack::grpc_port() const { return impl_->tunnel.port(); }

bool ServiceStack::wait_ready(std::size_t worker_count, std::chrono::milliseconds within) {
  auto& work = impl_->work;
  // Counts the workers live at that moment, so one that registered and has ended since does not
  // help; more than worker_count also passes.
  return work.wait_for([&](const auto&) { return work.live_registered() >= worker_count; }, within);
}

std::uint16_t ServiceStack::front_port() const { return impl_->front->port(); }

std::size_t ServiceStack::live_workers() const { return impl_->work.live_registered(); }

std::size_t ServiceStack::opened_streams() const { return impl_->work.stream_count(); }

struct AgentStack::Impl {
  Impl(std::uint16_t service_port, std::uint16_t target_port, std::size_t worker_count) {
    (void)pt::store_fetched_tree(*cache, tunnel_bench_tree(target_port));
    auto channel = product_channel(service_port);
    core::tunnel_http::HttpWorkerDependencies deps;
    deps.session = std::make_shared<TunnelBenchSession>();
    deps.options.worker_count = worker_count;
    auto created = core::tunnel_http::HttpWorkerManager::create(deps, std::move(channel), cache);
    if (!created) {
      std::fprintf(stderr, "agent: the worker pool cannot start: %s\n", created.error().display().c_str());
      std::abort();
    }
    manager = std::move(created).value();
    // The threads start with nothing to do; the work guard keeps run from returning before the
    // pool's coroutine is spawned below.
    for (std::size_t i = 0; i < core::agent::agent_thread_count(); ++i) {
      io_threads.emplace_back([this] {
        pthread_setname_np(pthread_self(), "agent-io");
        io.run();
      });
    }
    // The future is kept so that the destructor can wait for the pool to end after cancelling
    // stop.
    run = asio::co_spawn(io, manager->run(connection.subscribe(), stop), asio::use_future);
  }

  ~Impl() {
    stop.cancel();
    // The io threads must still be running here, as the pool winds down on them. After 20 s the
    // teardown goes on regardless.
    if (run.valid() && run.wait_for(std::chrono::seconds{20}) != std::future_status::ready) {
      std::fprintf(stderr, "agent: the worker pool did not stop within 20 s\n");
    }
    guard.reset();
    // Makes run return on every thread even if handlers are still pending, as after a timeout
    // above; without it the joins could hang.
    io.stop();
    for (auto& thread : io_threads) thread.join();
  }

  std::shared_ptr<pt::ProjectTreeCache> cache = std::make_shared<pt::ProjectTreeCache>();
  // The agent's io threads: as many as in the product.
  asio::io_context io;
  // Declared after io, which it is made from: members are initialised in order of declaration.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  std::shared_ptr<core::tunnel_http::HttpWorkerManager> manager;
  core::control::ConnectionWatch::Sender connection{core::control::ControlConnectionContext{
      "bench-connection", tunnel_bench_id(0x51).to_string(), tunnel_bench_id(0x11).to_string(), kTunnelBenchRevision}};
  core::sync::CancellationToken stop;
  std::future<core::CoreResult<void>> run;
};

AgentStack::AgentStack(std::uint16_t service_port, std::uint16_t target_port, std::size_t worker_count)
    : impl_{std::make_unique<Impl>(service_port, target_port, worker_count)} {}

AgentStack::~AgentStack() = default;

}  // namespace vuru::bench
