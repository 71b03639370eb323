// FakeServiceAlone (declared in tunnel_stack.hpp): the fake front and work streams answered on the
// gRPC callback threads by workers that reply at once, without an agent.
#include "bench/external/tunnel_stack.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_callback.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_tunnel.grpc.pb.h"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::bench {
namespace {

namespace pb = ::vexlin::vuru::v1;

// One work stream that registers, then answers each HttpRequest with 200 and 1 KiB. At most one
// write is outstanding: an answer that arrives during a write waits in `next`.
class InstantWorker final : public grpc::ClientBidiReactor<pb::ClientHttpMessage, pb::ServerHttpMessage> {
 public:
  // The registration is queued as the first write, and gRPC holds both operations back until
  // StartCall. Callbacks may run on other threads from then on, so nothing is touched after it.
  InstantWorker(pb::AgentTunnelService::Stub& stub, std::size_t index) {
    context_.AddMetadata("authorization", "Bearer bench");
    stub.async()->HttpWorkStream(&context_, this);
    out_.mutable_worker_registration()->set_worker_id("instant-" + std::to_string(index));
    out_.mutable_worker_registration()->set_protocol_version(2);
    StartWrite(&out_);
    StartRead(&in_);
    StartCall();
  }

  void cancel() { context_.TryCancel(); }
  // Blocks until OnDone has run. gRPC uses the context, the messages and this object until then,
  // so the worker must not be destroyed earlier.
  void wait_done() {
    std::unique_lock lock{mutex_};
    done_.wait(lock, [&] { return is_done_; });
  }

  // Messages other than a request are skipped and reading goes on. A failed read starts no new
  // one, which lets the call come to its end.
  void OnReadDone(bool ok) override {
    if (!ok) return;
    if (in_.has_http_request()) {
      static const std::string body(1024, 'x');
      std::lock_guard lock{mutex_};
      auto* response = next_.mutable_http_response();
      response->set_request_id(in_.http_request().request_id());
      response->set_status_code(200);
      response->set_body(body);
      has_next_ = true;
      // While a write is in flight the answer stays in `next_`, and OnWriteDone sends it.
      if (!is_writing_) write_next();
    }
    StartRead(&in_);
  }
  void OnWriteDone(bool ok) override {
    std::lock_guard lock{mutex_};
    is_writing_ = false;
    if (ok && has_next_) write_next();
  }
  void OnDone(const grpc::Status&) override {
    std::lock_guard lock{mutex_};
    is_done_ = true;
    // Notified under the lock, so the waiter cannot return and destroy the condition variable
    // while it is still in use here.
    done_.notify_all();
  }

 private:
  // Call with `mutex_` held and no write outstanding: gRPC may read `out_` until OnWriteDone, so
  // it must not change before that.
  void write_next() {
    out_ = std::move(next_);
    next_.Clear();
    has_next_ = false;
    is_writing_ = true;
    StartWrite(&out_);
  }

  grpc::ClientContext context_;
  pb::ClientHttpMessage out_;
  pb::ClientHttpMessage next_;
  pb::ServerHttpMessage in_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool is_writing_ = true;  // the registration
  bool has_next_ = false;
  bool is_done_ = false;
};

}  // namespace

struct FakeServiceAlone::Impl {
  explicit Impl(std::size_t count) : worker_count{count} {
    work.install(tunnel);
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(tunnel.port()), grpc::InsecureChannelCredentials());
    stub = pb::AgentTunnelService::NewStub(channel);
    // Each worker starts its call in its constructor and gRPC keeps its address, hence the heap
    // allocation: growing the vector moves only the pointers.
    for (std::size_t i = 0; i < count; ++i) workers.push_back(std::make_unique<InstantWorker>(*stub, i));
    test::FrontRoute route;
    route.project_id = "project";
    route.domain_id = "domain";
    route.activation_generation = 1;
    route.config_revision = 1;
    front.emplace(work, route);
  }
  ~Impl() {
    // The front goes first, while the workers and `work` it was built on still exist. All streams
    // are then cancelled before the first wait, so they end side by side.
    front.reset();
    for (auto& w : workers) w->cancel();
    for (auto& w : workers) w->wait_done();
  }

  std::size_t worker_count;
  test::FakeTunnel tunnel;
  test::FakeHttpWork work;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<pb::AgentTunnelService::Stub> stub;
  std::vector<std::unique_ptr<InstantWorker>> workers;
  // Optional because it is built last, at the end of the constructor body.
  std::optional<test::FakePublicFront> front;
};

FakeServiceAlone::FakeServiceAlone(std::size_t worker_count) : impl_{std::make_unique<Impl>(worker_count)} {}

FakeServiceAlone::~FakeServiceAlone() = default;

bool FakeServiceAlone::wait_ready(std::chrono::milliseconds within) {
  const std::size_t wanted = impl_->worker_count;
  return impl_->work.wait_for(
      [&](const std::vector<test::HttpWorkStreamLog>& streams) {
        // Ended streams do not count: with 4 wanted, 5 registered streams of which 1 has ended
        // give 4, which is enough.
        std::size_t live = 0;
        for (const auto& s : streams) live += s.registered && !s.ended ? 1 : 0;
        return live >= wanted;
      },
      within);
}

std::uint16_t FakeServiceAlone::front_port() const { return impl_->front->port(); }

}  // namespace vuru::bench
