#include "bench/external/tunnel_stack.hpp"
#include "bench/tunnel_bench_project.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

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
#include "core/project_tree/cache.hpp"
#include "core/tunnel_http/manager.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::bench {
namespace {

namespace asio = boost::asio;
namespace pt = core::project_tree;

// The product's gRPC message limit, on both ends of the channel.
constexpr int kStackMessageLimit = 20 << 20;

test::FrontRoute stack_route() {
  test::FrontRoute route = tunnel_bench_route();
  // wrk sends Host 127.0.0.1:port; the service would route by the project's own host.
  route.public_host = kTunnelBenchHost;
  return route;
}

}  // namespace

struct ServiceStack::Impl {
  Impl() {
    work.install(tunnel);
    front.emplace(work, stack_route());
    // Millions of requests in a run: nothing of them is kept.
    front->keep_received_headers(false);
  }
  ~Impl() { front.reset(); }

  test::FakeTunnel tunnel{test::FakeTunnel::Transport::plaintext, test::FakeTunnel::Services::http_work_only};
  test::FakeHttpWork work;
  std::optional<test::FakePublicFront> front;
};

ServiceStack::ServiceStack() : impl_{std::make_unique<Impl>()} {}

ServiceStack::~ServiceStack() = default;

std::uint16_t ServiceStack::grpc_port() const { return impl_->tunnel.port(); }

bool ServiceStack::wait_ready(std::size_t worker_count, std::chrono::milliseconds within) {
  auto& work = impl_->work;
  return work.wait_for([&](const auto&) { return work.live_registered() >= worker_count; }, within);
}

std::uint16_t ServiceStack::front_port() const { return impl_->front->port(); }

struct AgentStack::Impl {
  Impl(std::uint16_t service_port, std::uint16_t target_port, std::size_t worker_count) {
    (void)pt::store_fetched_tree(*cache, tunnel_bench_tree(target_port));
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(kStackMessageLimit);
    args.SetMaxSendMessageSize(kStackMessageLimit);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(service_port),
                                             grpc::InsecureChannelCredentials(), args);
    core::tunnel_http::HttpWorkerDependencies deps;
    deps.session = std::make_shared<TunnelBenchSession>();
    deps.options.worker_count = worker_count;
    auto created = core::tunnel_http::HttpWorkerManager::create(
        deps, {channel, static_cast<std::size_t>(kStackMessageLimit)}, cache);
    if (!created) {
      std::fprintf(stderr, "agent: the worker pool cannot start: %s\n", created.error().display().c_str());
      std::abort();
    }
    manager = std::move(created).value();
    for (std::size_t i = 0; i < core::agent::agent_thread_count(); ++i) {
      io_threads.emplace_back([this] {
        pthread_setname_np(pthread_self(), "agent-io");
        io.run();
      });
    }
    run = asio::co_spawn(io, manager->run(connection.subscribe(), stop), asio::use_future);
  }

  ~Impl() {
    stop.cancel();
    if (run.valid() && run.wait_for(std::chrono::seconds{20}) != std::future_status::ready) {
      std::fprintf(stderr, "agent: the worker pool did not stop within 20 s\n");
    }
    guard.reset();
    io.stop();
    for (auto& thread : io_threads) thread.join();
  }

  std::shared_ptr<pt::ProjectTreeCache> cache = std::make_shared<pt::ProjectTreeCache>();
  // The agent's io threads: as many as in the product.
  asio::io_context io;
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
