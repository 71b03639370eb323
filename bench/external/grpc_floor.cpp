// FloorServer and run_floor_client (declared in grpc_floor.hpp): HttpWorkStream round trips with
// nothing but gRPC on the path.
//
// Latency: only the server sees a whole round trip on one clock, from the start of a request's
// Write to the arrival of its answer. It stamps each request with the round trip the previous one
// on the same stream took (kRoundTripHeader, in nanoseconds; empty on a stream's first request),
// and the client keeps the stamps that arrive while it measures. So no clock is shared between the
// processes and no second channel reports back; a stamp comes one request late, which over
// seconds of round trips changes nothing.
#include "bench/external/grpc_floor.hpp"

#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent_tunnel.grpc.pb.h"
#include "bench/completion_queue_poller.hpp"
#include "bench/external/process_cpu.hpp"
#include "tests/fake_service/http_work_only_service.hpp"

namespace vuru::bench {
namespace {

namespace pb = ::vexlin::vuru::v1;
using Clock = std::chrono::steady_clock;

// The product's gRPC message limit, on both ends of the channel.
constexpr int kMessageLimit = 20 << 20;
constexpr std::string_view kRoundTripHeader = "x-previous-round-trip-ns";
constexpr auto kWarmUp = std::chrono::seconds{1};
// How much longer than its measured time the client waits for a result.
constexpr auto kResultSlack = std::chrono::seconds{10};
constexpr std::size_t kBodyBytes = 1024;

using test::HttpWorkOnlyService;

// A completion queue and the thread that polls it. Its counter is written by that thread alone.
template <class Queue>
struct Lane {
  explicit Lane(std::unique_ptr<Queue> q) : queue{std::move(q)} {}

  void start() {
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "floor-cq");
      Poller::poll(*queue);
    });
  }

  std::unique_ptr<Queue> queue;
  std::thread thread;
  // Server: answers received. Client: requests received.
  alignas(64) std::atomic<std::uint64_t> round_trips{0};
  // Client: the server's round-trip stamps received while measuring, read once the thread is joined.
  std::vector<std::uint64_t> round_trip_ns;
};

using ServerLane = Lane<grpc::ServerCompletionQueue>;
using ClientLane = Lane<grpc::CompletionQueue>;

// A request id shaped like the service's (a UUID's 36 characters), unique on its stream.
void format_request_id(std::string& id, std::size_t stream, std::uint64_t sequence) {
  char text[64];
  std::snprintf(text, sizeof text, "%08zx-0000-4000-8000-%012llx", stream,
                static_cast<unsigned long long>(sequence));
  id.assign(text);
}

}  // namespace

struct FloorServer::Impl {
  explicit Impl(std::size_t thread_count);
  ~Impl();

  // Asks for the call numbered `index`, on lane index % lanes; nothing once stopping. One call is
  // requested at a time, by the lane whose call has just arrived: the calls of one channel then
  // spread over the lanes in turn, where gRPC would hand each to the first lane with a request
  // waiting.
  void request_call(std::size_t index);
  // A requested call came back unserved, or a served one is over and its stream gone.
  void call_over();

  std::vector<std::unique_ptr<ServerLane>> lanes;
  HttpWorkOnlyService service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  std::mutex mutex;
  std::condition_variable calls_over;
  std::size_t live_calls = 0;  // requested and not come back, or served and not over
  bool is_stopping = false;
};

// One work stream on the server. Its operations end on its lane's thread alone; at most one read
// and one write (or the finish) are outstanding, and it deletes itself once the call is over.
class FloorStream final : public Poller {
 public:
  FloorStream(FloorServer::Impl& server, std::size_t index, ServerLane& lane)
      : server_{server}, index_{index}, lane_{lane} {
    auto& request = *out_.mutable_http_request();
    request.set_method("GET");
    request.set_path_and_query("/");
    request.set_public_path_and_query("/");
    request.set_project_id("00000000-0000-4000-8000-000000000021");
    request.set_domain_id("00000000-0000-4000-8000-000000000031");
    request.set_public_host("127.0.0.1");
    request.set_public_scheme("https");
    request.set_source_ip("127.0.0.1");
    request.set_activation_generation(1);
    request.set_config_revision(1);
    request.set_route_kind(pb::ROUTE_KIND_LOCAL_TARGET);
    request.set_request_origin(pb::REQUEST_ORIGIN_EXTERNAL_REQUEST);
    const auto add_header = [&](std::string name, std::string value) {
      auto* header = request.add_headers();
      header->set_name(std::move(name));
      header->set_value(std::move(value));
    };
    add_header("host", "127.0.0.1");
    add_header("user-agent", "vuru-bench-floor");
    add_header("accept", "*/*");
    add_header(std::string(kRoundTripHeader), "");
    round_trip_value_ = request.mutable_headers(request.headers_size() - 1)->mutable_value();
  }

  void request() {
    server_.service.RequestHttpWorkStream(&context_, &stream_, lane_.queue.get(), lane_.queue.get(), &accepted_tag_);
  }

  void on(Op op, bool ok) override {
    switch (op) {
      case Op::accepted:
        if (!ok) return end();  // the server shut down first
        server_.request_call(index_ + 1);
        read();
        return;
      case Op::read: on_read(ok); break;
      case Op::write:
        is_writing_ = false;
        if (!ok) {
          end_with(grpc::Status::OK);
        } else if (is_answered_ && !is_ending_) {
          send_request();
        }
        break;
      case Op::finish: return end();
      default: return;
    }
    if (is_ending_ && !is_reading_ && !is_writing_ && !is_finishing_) {
      is_finishing_ = true;
      stream_.Finish(finish_status_, &finish_tag_);
    }
  }

 private:
  void on_read(bool ok) {
    is_reading_ = false;
    // The client is gone or has stopped sending.
    if (!ok) return end_with(grpc::Status::OK);
    if (!is_registered_) {
      if (!in_.has_worker_registration()) return end_with(violation("the first message is not a registration"));
      is_registered_ = true;
    } else {
      const bool is_answer = in_.has_http_response() && !is_answered_ &&
                             in_.http_response().request_id() == out_.http_request().request_id() &&
                             in_.http_response().status_code() == 200;
      if (!is_answer) return end_with(violation("not a 200 answer to the request in flight"));
      last_round_trip_ = Clock::now() - sent_at_;
      lane_.round_trips.fetch_add(1, std::memory_order_relaxed);
    }
    is_answered_ = true;
    read();
    if (!is_writing_) send_request();
  }

  void send_request() {
    is_answered_ = false;
    format_request_id(*out_.mutable_http_request()->mutable_request_id(), index_, ++sequence_);
    if (sequence_ > 1) {
      char text[24];
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(last_round_trip_).count();
      const auto written = std::to_chars(text, text + sizeof text, ns);
      round_trip_value_->assign(text, written.ptr);
    }
    is_writing_ = true;
    sent_at_ = Clock::now();
    stream_.Write(out_, &write_tag_);
  }

  void read() {
    is_reading_ = true;
    stream_.Read(&in_, &read_tag_);
  }

  static grpc::Status violation(const char* what) { return grpc::Status{grpc::StatusCode::INVALID_ARGUMENT, what}; }

  void end_with(grpc::Status status) {
    if (is_ending_) return;
    is_ending_ = true;
    finish_status_ = std::move(status);
  }

  void end() {
    auto& server = server_;
    delete this;
    server.call_over();
  }

  FloorServer::Impl& server_;
  const std::size_t index_;
  ServerLane& lane_;
  grpc::ServerContext context_;
  grpc::ServerAsyncReaderWriter<pb::ServerHttpMessage, pb::ClientHttpMessage> stream_{&context_};
  Tag accepted_tag_{this, Op::accepted};
  Tag read_tag_{this, Op::read};
  Tag write_tag_{this, Op::write};
  Tag finish_tag_{this, Op::finish};
  pb::ClientHttpMessage in_;
  pb::ServerHttpMessage out_;  // the request in flight: Write serialises it, so it is reused
  std::string* round_trip_value_ = nullptr;  // in `out_`
  std::uint64_t sequence_ = 0;
  Clock::time_point sent_at_;
  Clock::duration last_round_trip_{};
  grpc::Status finish_status_;
  bool is_registered_ = false;
  bool is_answered_ = false;  // nothing in flight: the next request may go once no write is outstanding
  bool is_reading_ = false;
  bool is_writing_ = false;
  bool is_ending_ = false;
  bool is_finishing_ = false;
};

FloorServer::Impl::Impl(std::size_t thread_count) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  builder.SetMaxReceiveMessageSize(kMessageLimit);
  builder.SetMaxSendMessageSize(kMessageLimit);
  for (std::size_t i = 0; i < thread_count; ++i) lanes.push_back(std::make_unique<ServerLane>(builder.AddCompletionQueue()));
  server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "floor-server: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  for (auto& lane : lanes) lane->start();
  request_call(0);
}

FloorServer::Impl::~Impl() {
  {
    std::lock_guard lock{mutex};
    is_stopping = true;
  }
  // Cancels every call; each stream ends on its lane and the requested call comes back. Only once
  // all are over may the queues shut down: no operation starts on a queue after that.
  server->Shutdown(std::chrono::system_clock::now());
  {
    std::unique_lock lock{mutex};
    calls_over.wait(lock, [&] { return live_calls == 0; });
  }
  for (auto& lane : lanes) lane->queue->Shutdown();
  for (auto& lane : lanes) lane->thread.join();
  server.reset();
}

void FloorServer::Impl::request_call(std::size_t index) {
  std::lock_guard lock{mutex};
  if (is_stopping) return;
  ++live_calls;
  (new FloorStream(*this, index, *lanes[index % lanes.size()]))->request();
}

void FloorServer::Impl::call_over() {
  std::lock_guard lock{mutex};
  --live_calls;
  calls_over.notify_all();
}

FloorServer::FloorServer(std::size_t thread_count) : impl_{std::make_unique<Impl>(thread_count)} {}

FloorServer::~FloorServer() = default;

std::uint16_t FloorServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::uint64_t FloorServer::round_trips() const {
  std::uint64_t total = 0;
  for (const auto& lane : impl_->lanes) total += lane->round_trips.load(std::memory_order_relaxed);
  return total;
}

namespace {

// What the client's streams share with the thread that measures.
struct ClientState {
  std::atomic<bool> is_measuring{false};
  std::atomic<bool> is_stopping{false};
  std::atomic<std::size_t> carrying{0};  // streams that have received a request
  std::atomic<std::size_t> ended{0};     // streams whose call is over
};

// One work stream of the client, answering every request at once. Its operations end on its
// lane's thread alone; at most one read and one write are outstanding, and an answer ready during
// a write waits for it (the server never has two requests in flight on a stream, but the next can
// come before the previous answer's write has ended).
class FloorWorker final : public Poller {
 public:
  FloorWorker(pb::AgentTunnelService::Stub& stub, ClientState& state, ClientLane& lane, std::size_t index)
      : state_{state}, lane_{lane} {
    context_.AddMetadata("authorization", "Bearer bench");
    stream_ = stub.PrepareAsyncHttpWorkStream(&context_, lane.queue.get());
    auto& registration = *registration_.mutable_worker_registration();
    registration.set_worker_id("floor-" + std::to_string(index));
    registration.set_protocol_version(2);
    answer_.mutable_http_response()->set_status_code(200);
    answer_.mutable_http_response()->set_body(std::string(kBodyBytes, 'x'));
    stream_->StartCall(&started_tag_);
  }

  void cancel() { context_.TryCancel(); }

  void on(Op op, bool ok) override {
    switch (op) {
      case Op::started:
        if (!ok) {
          is_ending_ = true;
          break;
        }
        is_writing_ = true;
        stream_->Write(registration_, &write_tag_);
        read();
        return;
      case Op::read: on_read(ok); break;
      case Op::write:
        is_writing_ = false;
        if (!ok) {
          is_ending_ = true;
        } else if (!pending_id_.empty()) {
          write_answer();
        }
        break;
      case Op::finish:
        if (!state_.is_stopping.load()) {
          std::fprintf(stderr, "floor-client: a work stream ended: %d %s\n", static_cast<int>(status_.error_code()),
                       status_.error_message().c_str());
        }
        state_.ended.fetch_add(1);
        return;
      default: return;
    }
    // Finished once the server has stopped sending and nothing of it is outstanding.
    if (is_ending_ && !is_reading_ && !is_writing_ && !is_finishing_) {
      is_finishing_ = true;
      stream_->Finish(&status_, &finish_tag_);
    }
  }

 private:
  void on_read(bool ok) {
    is_reading_ = false;
    if (!ok) {
      is_ending_ = true;
      return;
    }
    if (!in_.has_http_request()) return read();
    auto& request = *in_.mutable_http_request();
    if (!is_carrying_) {
      is_carrying_ = true;
      state_.carrying.fetch_add(1);
    }
    lane_.round_trips.fetch_add(1, std::memory_order_relaxed);
    if (state_.is_measuring.load(std::memory_order_relaxed)) keep_round_trip(request);
    pending_id_ = std::move(*request.mutable_request_id());
    read();
    if (!is_writing_) write_answer();
  }

  void keep_round_trip(const pb::HttpRequest& request) {
    for (const auto& header : request.headers()) {
      if (header.name() != kRoundTripHeader) continue;
      const std::string& value = header.value();
      std::uint64_t ns = 0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), ns);
      if (parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size()) lane_.round_trip_ns.push_back(ns);
      return;
    }
  }

  void write_answer() {
    answer_.mutable_http_response()->mutable_request_id()->swap(pending_id_);
    pending_id_.clear();
    is_writing_ = true;
    stream_->Write(answer_, &write_tag_);
  }

  void read() {
    is_reading_ = true;
    stream_->Read(&in_, &read_tag_);
  }

  ClientState& state_;
  ClientLane& lane_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientAsyncReaderWriter<pb::ClientHttpMessage, pb::ServerHttpMessage>> stream_;
  Tag started_tag_{this, Op::started};
  Tag read_tag_{this, Op::read};
  Tag write_tag_{this, Op::write};
  Tag finish_tag_{this, Op::finish};
  pb::ClientHttpMessage registration_;
  pb::ClientHttpMessage answer_;
  pb::ServerHttpMessage in_;
  std::string pending_id_;  // of the request to answer once the write in flight has ended
  grpc::Status status_;
  bool is_carrying_ = false;
  bool is_reading_ = false;
  bool is_writing_ = false;
  bool is_ending_ = false;
  bool is_finishing_ = false;
};

std::uint64_t total_round_trips(const std::vector<std::unique_ptr<ClientLane>>& lanes) {
  std::uint64_t total = 0;
  for (const auto& lane : lanes) total += lane->round_trips.load(std::memory_order_relaxed);
  return total;
}

// Polls `done` every few milliseconds until it holds; the whole run is bounded by the client's
// watchdog.
template <class Done>
void wait_until(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds{5});
}

}  // namespace

int run_floor_client(std::uint16_t port, std::size_t stream_count, std::chrono::seconds duration,
                     std::size_t thread_count) {
  const auto bound = duration + kResultSlack;
  std::thread([bound] {
    std::this_thread::sleep_for(bound);
    std::fprintf(stderr, "floor-client: no result within %llds: the server does not answer\n",
                 static_cast<long long>(bound.count()));
    std::_Exit(1);
  }).detach();

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMessageLimit);
  args.SetMaxSendMessageSize(kMessageLimit);
  const auto channel =
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args);
  const auto stub = pb::AgentTunnelService::NewStub(channel);
  ClientState state;
  std::vector<std::unique_ptr<ClientLane>> lanes;
  for (std::size_t i = 0; i < thread_count; ++i) {
    lanes.push_back(std::make_unique<ClientLane>(std::make_unique<grpc::CompletionQueue>()));
    lanes.back()->round_trip_ns.reserve(1 << 20);
    lanes.back()->start();
  }
  std::vector<std::unique_ptr<FloorWorker>> workers;
  for (std::size_t i = 0; i < stream_count; ++i) {
    workers.push_back(std::make_unique<FloorWorker>(*stub, state, *lanes[i % lanes.size()], i));
  }

  wait_until([&] { return state.carrying.load() == stream_count || state.ended.load() > 0; });
  const char* failure = state.ended.load() > 0 ? "before it carried a request" : nullptr;
  std::uint64_t round_trips = 0;
  double seconds = 0;
  std::chrono::nanoseconds cpu{0};
  if (!failure) {
    std::this_thread::sleep_for(kWarmUp);
    const std::uint64_t before = total_round_trips(lanes);
    const auto start = Clock::now();
    const auto cpu_before = process_cpu_time();
    state.is_measuring = true;
    std::this_thread::sleep_for(duration);
    state.is_measuring = false;
    cpu = process_cpu_time() - cpu_before;
    round_trips = total_round_trips(lanes) - before;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (state.ended.load() > 0) failure = "during the warm-up or the measurement";
  }

  state.is_stopping = true;
  for (auto& worker : workers) worker->cancel();
  wait_until([&] { return state.ended.load() == stream_count; });
  // Every call is over: no operation starts on the queues any more.
  for (auto& lane : lanes) lane->queue->Shutdown();
  for (auto& lane : lanes) lane->thread.join();

  if (failure) {
    std::fprintf(stderr, "floor-client: a work stream ended %s\n", failure);
    return 1;
  }
  if (round_trips == 0) {
    std::fprintf(stderr, "floor-client: no round trip in the measured %llds\n",
                 static_cast<long long>(duration.count()));
    return 1;
  }
  std::vector<std::uint64_t> timed;
  for (const auto& lane : lanes) timed.insert(timed.end(), lane->round_trip_ns.begin(), lane->round_trip_ns.end());
  std::printf("floor streams=%zu threads=%zu rps=%.0f cpu_us=%.1f all=%llu", stream_count, thread_count,
              static_cast<double>(round_trips) / seconds,
              std::chrono::duration<double, std::micro>(cpu).count() / static_cast<double>(round_trips),
              static_cast<unsigned long long>(total_round_trips(lanes)));
  if (!timed.empty()) {
    const auto at = [&](std::size_t permille) {
      const auto nth = timed.begin() + static_cast<std::ptrdiff_t>(std::min(timed.size() - 1, timed.size() * permille / 1000));
      std::nth_element(timed.begin(), nth, timed.end());
      return static_cast<double>(*nth) / 1000.0;
    };
    std::printf(" p50_us=%.1f p99_us=%.1f", at(500), at(990));
  }
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace vuru::bench
