// The service side of the WebSocket tunnel benchmark (bench/tunnel_ws_bench.cpp), in a process
// of its own as the real service is: a loopback gRPC server that accepts two WebSocketWorkStreams
// (numbered 0 and 1 in the order they come), driven over stdin/stdout one line at a time.
//
//   -> (at start)                        <- port <port>
//   registered <stream>                  <- ok            that stream's worker registered
//   send <stream> <bytes>\n<message>     <- ok            a serialised ServerWebSocketMessage
//   next <stream>                        <- <kind>        the next message that is not an echo
//   echo <stream> <id> <size> <count>    <- <seconds> <cpu µs> <switches>
//                                                          count echoes of one binary frame; the
//                                                          time, and this process's CPU time and
//                                                          context switches over them
//   quit (or the end of stdin)
//
// Failures answer "error <text>".
#include "agent_tunnel.grpc.pb.h"
#include "bench/completion_queue_poller.hpp"
#include "core/common/heap_settings.hpp"

#include <absl/synchronization/mutex.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace pb = ::vexlin::vuru::v1;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMessageLimit = 20 * 1024 * 1024;
constexpr auto kReplyBound = std::chrono::seconds{30};

using vuru::bench::Op;
using vuru::bench::Poller;
using vuru::bench::Tag;

// The service side of one WebSocketWorkStream: registers the worker, hands other messages to the
// bench thread, and runs echo exchanges: it writes one prepared frame, and again on each frame
// that comes back, until the exchange's count is reached.
class ServiceStream final : public Poller {
 public:
  // Accepts the next call of the method; once it has, `then` (if any) waits for the one after.
  void request(pb::AgentTunnelService::AsyncService& service, grpc::ServerCompletionQueue& queue,
               ServiceStream* then = nullptr) {
    service_ = &service;
    completion_queue_ = &queue;
    then_ = then;
    service.RequestWebSocketWorkStream(&context_, &rw_, &queue, &queue, &accepted_tag_);
  }

  // No operation starts from here on: the server is about to shut down.
  void stop() {
    std::lock_guard lock{mutex_};
    stopped_ = true;
  }

  void on(Op op, bool ok) override {
    std::lock_guard lock{mutex_};
    if (stopped_) return;
    switch (op) {
      case Op::accepted:
        if (!ok) return;  // the server shut down first
        accepted_ = true;
        changed_.notify_all();
        if (then_) then_->request(*service_, *completion_queue_);
        rw_.Read(&in_, &read_tag_);
        return;
      case Op::read: on_read_locked(ok); return;
      case Op::write:
        writing_ = false;
        if (ok && !queue_.empty()) {
          next_locked();
        } else if (finishing_) {
          finish_locked();
        }
        return;
      default: return;
    }
  }

  void wait_accepted() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, kReplyBound, [&] { return accepted_; })) throw std::runtime_error("no work stream");
  }
  void wait_registered() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, kReplyBound, [&] { return registered_ || ended_; }) || !registered_) {
      throw std::runtime_error("the worker did not register");
    }
  }
  void send(pb::ServerWebSocketMessage message) {
    std::lock_guard lock{mutex_};
    send_locked(std::move(message));
  }
  // The next message that is not an echo, within the bound.
  pb::ClientWebSocketMessage next() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, kReplyBound, [&] { return !received_.empty() || ended_; }) || received_.empty()) {
      throw std::runtime_error("the work stream ended");
    }
    pb::ClientWebSocketMessage message = std::move(received_.front());
    received_.pop_front();
    return message;
  }
  // `count` echoes of `frame`, one after the other; seconds taken.
  double echo(const pb::ServerWebSocketMessage& frame, int count) {
    std::unique_lock lock{mutex_};
    echo_ = &frame;
    echoes_left_ = count;
    const auto start = Clock::now();
    write_locked(echo_);
    if (!changed_.wait_for(lock, kReplyBound, [&] { return echoes_left_ == 0 || ended_; }) || echoes_left_ != 0) {
      throw std::runtime_error("the echoes did not come back");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  void on_read_locked(bool ok) {
    if (!ok) {
      ended_ = true;
      changed_.notify_all();
      finishing_ = true;
      if (!writing_) finish_locked();
      return;
    }
    if (in_.has_worker_registration()) {
      pb::ServerWebSocketMessage reply;
      auto* r = reply.mutable_websocket_worker_registered();
      r->set_worker_id(in_.worker_registration().worker_id());
      r->set_open_timeout_seconds(10);
      r->set_idle_timeout_seconds(300);
      r->set_max_frame_size(1024 * 1024);
      r->set_max_buffer_size(4 * 1024 * 1024);
      send_locked(std::move(reply));
      registered_ = true;
      changed_.notify_all();
    } else if (echoes_left_ > 0 && in_.has_client_websocket_frame()) {
      if (--echoes_left_ > 0) {
        write_locked(echo_);
      } else {
        changed_.notify_all();
      }
    } else {
      received_.push_back(std::move(in_));
      changed_.notify_all();
    }
    rw_.Read(&in_, &read_tag_);
  }
  void send_locked(pb::ServerWebSocketMessage message) {
    owned_.push_back(std::move(message));  // a deque keeps its elements in place
    write_locked(&owned_.back());
  }
  void write_locked(const pb::ServerWebSocketMessage* message) {
    queue_.push_back(message);
    if (!writing_ && !finishing_ && !stopped_) next_locked();
  }
  void next_locked() {
    writing_ = true;
    const pb::ServerWebSocketMessage* message = queue_.front();
    queue_.pop_front();
    rw_.Write(*message, &write_tag_);  // serialised here: the message may go once this returns
  }
  void finish_locked() {
    if (finished_) return;
    finished_ = true;
    rw_.Finish(grpc::Status::OK, &finish_tag_);
  }

  pb::AgentTunnelService::AsyncService* service_ = nullptr;
  grpc::ServerCompletionQueue* completion_queue_ = nullptr;
  ServiceStream* then_ = nullptr;
  grpc::ServerContext context_;
  grpc::ServerAsyncReaderWriter<pb::ServerWebSocketMessage, pb::ClientWebSocketMessage> rw_{&context_};
  Tag accepted_tag_{this, Op::accepted};
  Tag read_tag_{this, Op::read};
  Tag write_tag_{this, Op::write};
  Tag finish_tag_{this, Op::finish};
  pb::ClientWebSocketMessage in_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<pb::ServerWebSocketMessage> owned_;
  std::deque<const pb::ServerWebSocketMessage*> queue_;
  std::deque<pb::ClientWebSocketMessage> received_;
  const pb::ServerWebSocketMessage* echo_ = nullptr;
  int echoes_left_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  bool registered_ = false;
  bool ended_ = false;
  bool finishing_ = false;
  bool finished_ = false;
  bool stopped_ = false;
};

// A loopback gRPC server that accepts two WebSocketWorkStreams, numbered in the order they come,
// on one completion queue and one thread (two would poll and wake for each other's calls); other
// calls wait for its shutdown.
struct ServiceServer {
  ServiceServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.SetMaxReceiveMessageSize(static_cast<int>(kMessageLimit));
    builder.SetMaxSendMessageSize(static_cast<int>(kMessageLimit));
    builder.RegisterService(&service);
    queue = builder.AddCompletionQueue();
    server = builder.BuildAndStart();
    streams[0].request(service, *queue, &streams[1]);
    poller = std::thread{[this] { Poller::poll(*queue); }};
  }
  ~ServiceServer() {
    for (auto& stream : streams) stream.stop();
    server->Shutdown(std::chrono::system_clock::now());
    queue->Shutdown();
    poller.join();
  }

  pb::AgentTunnelService::AsyncService service;
  int port = 0;
  std::unique_ptr<grpc::ServerCompletionQueue> queue;
  std::unique_ptr<grpc::Server> server;
  std::array<ServiceStream, 2> streams;
  std::thread poller;
};

pb::ServerWebSocketMessage frame(const std::string& websocket_id, std::string payload) {
  pb::ServerWebSocketMessage m;
  auto* f = m.mutable_server_websocket_frame();
  f->set_websocket_id(websocket_id);
  f->set_frame_type(pb::FRAME_TYPE_BINARY);
  f->set_payload(std::move(payload));
  return m;
}

std::string kind_of(const pb::ClientWebSocketMessage& message) {
  switch (message.payload_case()) {
    case pb::ClientWebSocketMessage::kWebsocketOpened: return "opened";
    case pb::ClientWebSocketMessage::kWebsocketOpenFailed: return "open_failed";
    case pb::ClientWebSocketMessage::kClientWebsocketClose: return "close";
    case pb::ClientWebSocketMessage::kClientWebsocketFrame: return "frame";
    default: return "other";
  }
}

std::string run_command(const std::string& line, ServiceServer& server) {
  std::istringstream in{line};
  std::string verb;
  std::size_t index = 0;
  in >> verb >> index;
  if (index >= server.streams.size()) throw std::runtime_error("no such stream");
  ServiceStream& stream = server.streams[index];
  if (verb == "registered") {
    stream.wait_accepted();
    stream.wait_registered();
    return "ok";
  }
  if (verb == "send") {
    std::size_t bytes = 0;
    in >> bytes;
    std::string data(bytes, '\0');
    std::cin.read(data.data(), static_cast<std::streamsize>(bytes));
    pb::ServerWebSocketMessage message;
    if (!std::cin || !message.ParseFromString(data)) throw std::runtime_error("bad message");
    stream.send(std::move(message));
    return "ok";
  }
  if (verb == "next") return kind_of(stream.next());
  if (verb == "echo") {
    std::string websocket_id;
    std::size_t size = 0;
    int count = 0;
    in >> websocket_id >> size >> count;
    const pb::ServerWebSocketMessage message = frame(websocket_id, std::string(size, 'e'));
    const vuru::bench::Usage before = vuru::bench::Usage::now();
    const double seconds = stream.echo(message, count);
    const vuru::bench::Usage used = vuru::bench::Usage::now() - before;
    char answer[128];
    std::snprintf(answer, sizeof answer, "%.9f %.1f %lld", seconds, used.cpu_us, used.switches);
    return answer;
  }
  throw std::runtime_error("unknown command");
}

}  // namespace

int main() {
  // As the agent does (core/api/grpc_channel.cpp): no lock-order checks on gRPC's mutexes.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  vuru::core::keep_freed_heap_memory();
  ServiceServer server;
  std::cout << "port " << server.port << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    std::string reply;
    try {
      reply = run_command(line, server);
    } catch (const std::exception& e) {
      reply = std::string("error ") + e.what();
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
