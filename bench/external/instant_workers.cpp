// InstantWorkers (declared in tunnel_stack.hpp): workers that answer a ServiceStack's requests at
// once, in place of an agent.
#include "bench/external/tunnel_stack.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/completion_queue.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_tunnel.grpc.pb.h"

namespace vuru::bench {
namespace {

namespace pb = ::vexlin::vuru::v1;

// The work streams that register, then answer each HttpRequest with 200 and 1 KiB (1 MiB for
// "/big"), all driven by one thread of their own on a completion queue: the stand-in for an agent
// that costs next to nothing, so that what is measured is the fake service.
class InstantPool {
 public:
  InstantPool(pb::AgentTunnelService::Stub& stub, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>(stub, cq_, i));
    thread_ = std::thread([this] { run(); });
  }
  ~InstantPool() {
    for (auto& w : workers_) w->context.TryCancel();
    thread_.join();
  }
  InstantPool(const InstantPool&) = delete;
  InstantPool& operator=(const InstantPool&) = delete;

 private:
  struct Worker;
  enum class Step { start, read, write, finish };
  // A completion queue tag: which worker, and which of its operations ended.
  struct Tag {
    Worker* worker;
    Step step;
  };

  // One stream: at most one read and one write outstanding; an answer that is ready during a
  // write waits for it (its request id in `pending_id`).
  struct Worker {
    Worker(pb::AgentTunnelService::Stub& stub, grpc::CompletionQueue& cq, std::size_t index) {
      context.AddMetadata("authorization", "Bearer bench");
      stream = stub.PrepareAsyncHttpWorkStream(&context, &cq);
      out.mutable_worker_registration()->set_worker_id("instant-" + std::to_string(index));
      out.mutable_worker_registration()->set_protocol_version(2);
      stream->StartCall(&start_tag);
    }

    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientAsyncReaderWriter<pb::ClientHttpMessage, pb::ServerHttpMessage>> stream;
    pb::ClientHttpMessage out;  // the registration
    std::string pending_id;
    bool is_pending_big = false;
    pb::ServerHttpMessage in;
    grpc::Status status;
    Tag start_tag{this, Step::start};
    Tag read_tag{this, Step::read};
    Tag write_tag{this, Step::write};
    Tag finish_tag{this, Step::finish};
    bool is_reading = false;
    bool is_writing = false;
    bool has_next = false;
    bool is_failed = false;
    bool is_finishing = false;
  };

  void run() {
    std::size_t finished = 0;
    void* raw = nullptr;
    bool ok = false;
    while (finished < workers_.size() && cq_.Next(&raw, &ok)) {
      auto* tag = static_cast<Tag*>(raw);
      Worker& w = *tag->worker;
      switch (tag->step) {
        case Step::start:
          if (!ok) {
            w.is_failed = true;
            break;
          }
          w.is_writing = w.is_reading = true;
          w.stream->Write(w.out, &w.write_tag);
          w.stream->Read(&w.in, &w.read_tag);
          break;
        case Step::read:
          w.is_reading = false;
          if (!ok) {
            w.is_failed = true;
            break;
          }
          if (w.in.has_http_request()) {
            const bool is_big = w.in.http_request().path_and_query() == "/big";
            w.pending_id.swap(*w.in.mutable_http_request()->mutable_request_id());
            w.is_pending_big = is_big;
            w.has_next = true;
            if (!w.is_writing) write_next(w);
          }
          w.is_reading = true;
          w.stream->Read(&w.in, &w.read_tag);
          break;
        case Step::write:
          w.is_writing = false;
          if (!ok) {
            w.is_failed = true;
            break;
          }
          if (w.has_next) write_next(w);
          break;
        case Step::finish:
          ++finished;
          break;
      }
      // A failed stream is finished once nothing of it is outstanding.
      if (w.is_failed && !w.is_reading && !w.is_writing && !w.is_finishing) {
        w.is_finishing = true;
        w.stream->Finish(&w.status, &w.finish_tag);
      }
    }
    cq_.Shutdown();
    while (cq_.Next(&raw, &ok)) {
    }
  }

  // Write serialises the message at once, so the answers are built once and reused.
  void write_next(Worker& w) {
    pb::ClientHttpMessage& answer = w.is_pending_big ? big_answer_ : answer_;
    answer.mutable_http_response()->mutable_request_id()->swap(w.pending_id);
    w.has_next = false;
    w.is_writing = true;
    w.stream->Write(answer, &w.write_tag);
  }

  static pb::ClientHttpMessage answer_with(std::size_t body_bytes) {
    pb::ClientHttpMessage answer;
    answer.mutable_http_response()->set_status_code(200);
    answer.mutable_http_response()->set_body(std::string(body_bytes, 'x'));
    return answer;
  }

  grpc::CompletionQueue cq_;
  pb::ClientHttpMessage answer_ = answer_with(1024);
  pb::ClientHttpMessage big_answer_ = answer_with(1 << 20);
  std::vector<std::unique_ptr<Worker>> workers_;
  std::thread thread_;
};

}  // namespace

struct InstantWorkers::Impl {
  Impl(std::uint16_t service_port, std::size_t count) {
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(service_port), grpc::InsecureChannelCredentials());
    stub = pb::AgentTunnelService::NewStub(channel);
    workers.emplace(*stub, count);
  }

  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<pb::AgentTunnelService::Stub> stub;
  std::optional<InstantPool> workers;
};

InstantWorkers::InstantWorkers(std::uint16_t service_port, std::size_t worker_count)
    : impl_{std::make_unique<Impl>(service_port, worker_count)} {}

InstantWorkers::~InstantWorkers() = default;

}  // namespace vuru::bench
