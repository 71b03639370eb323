#include "tests/fake_service/fake_tunnel.hpp"

#include "agent_tunnel.grpc.pb.h"

#include <grpcpp/completion_queue.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "core/common/thread_name.hpp"
#include "tests/fake_service/http_work_only_service.hpp"

namespace vuru::test {
namespace {

constexpr int kMessageLimit = 20 * 1024 * 1024;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "FakeTunnel: %s\n", what);
  std::abort();
}

}  // namespace

class ControlReactor;

// HttpWorkStream on the completion-queue API; the other methods on callback reactors.
using TunnelServiceBase = pb::AgentTunnelService::WithCallbackMethod_ControlStream<
    pb::AgentTunnelService::WithAsyncMethod_HttpWorkStream<
        pb::AgentTunnelService::WithCallbackMethod_WebSocketWorkStream<pb::AgentTunnelService::Service>>>;
// Asks the server for the next HttpWorkStream call, whichever service class serves it.
using HttpWorkRequester = std::function<void(grpc::ServerContext*,
                                             grpc::ServerAsyncReaderWriter<pb::ServerHttpMessage, pb::ClientHttpMessage>*,
                                             grpc::ServerCompletionQueue*, void*)>;

template <class Service>
HttpWorkRequester http_work_requester(Service& service) {
  return [&service](grpc::ServerContext* context,
                    grpc::ServerAsyncReaderWriter<pb::ServerHttpMessage, pb::ClientHttpMessage>* stream,
                    grpc::ServerCompletionQueue* cq, void* tag) {
    service.RequestHttpWorkStream(context, stream, cq, cq, tag);
  };
}

// The queue that serves HttpWorkStream and its polling thread. One call is always requested; each
// one that arrives goes to the installed handler, or is answered Unimplemented here.
class HttpWorkQueue {
 public:
  HttpWorkQueue(HttpWorkRequester request, std::unique_ptr<grpc::ServerCompletionQueue> cq,
                std::function<HttpWorkHandler()> handler)
      : request_{std::move(request)}, cq_{std::move(cq)}, handler_{std::move(handler)} {
    request_next();
    thread_ = std::thread([this] {
      vuru::core::name_this_thread("fake-tunnel");
      poll();
    });
  }

  std::shared_ptr<QueueWaker> waker(std::function<void()> on_wake) {
    std::lock_guard lock{mutex_};
    auto made = std::make_shared<QueueWaker>(*cq_, std::move(on_wake));
    if (is_shut_) made->close();
    wakers_.push_back(made);
    return made;
  }

  // Called once the server has been shut down (every call is cancelled, the requested one comes
  // back): waits for every call to be over, so that nothing starts an operation on the queue once
  // it is shut, then drains it.
  void stop() {
    {
      std::unique_lock lock{mutex_};
      calls_over_.wait(lock, [&] { return live_calls_ == 0; });
      is_shut_ = true;
      // A wake already pending still runs while the queue drains.
      for (auto& waker : wakers_) waker->close();
    }
    cq_->Shutdown();
    thread_.join();
  }

 private:
  // What the tunnel keeps of a call: its tags, and the call itself when no handler took it.
  struct Incoming {
    struct Tag final : CompletionTag {
      Tag(Incoming& i, void (HttpWorkQueue::*r)(Incoming&, bool)) : incoming{i}, run{r} {}
      void on_done(bool ok) override { (incoming.queue.*run)(incoming, ok); }
      Incoming& incoming;
      void (HttpWorkQueue::*run)(Incoming&, bool);
    };
    explicit Incoming(HttpWorkQueue& q) : queue{q}, owned{std::make_unique<HttpWorkCall>()}, call{owned.get()} {}

    HttpWorkQueue& queue;
    std::unique_ptr<HttpWorkCall> owned;  // null once a handler took it
    HttpWorkCall* call;
    Tag arrived{*this, &HttpWorkQueue::on_arrived};
    Tag over{*this, &HttpWorkQueue::on_over};
    Tag answered{*this, &HttpWorkQueue::on_answered};
  };

  void request_next() {
    std::lock_guard lock{mutex_};
    if (is_shut_) return;
    // Counted until it comes back: a call that arrives as the server shuts down is still served.
    ++live_calls_;
    auto& incoming = *calls_.emplace_back(std::make_unique<Incoming>(*this));
    incoming.call->context.AsyncNotifyWhenDone(&incoming.over);
    request_(&incoming.call->context, &incoming.call->stream, cq_.get(), &incoming.arrived);
  }

  void poll() {
    void* tag = nullptr;
    bool ok = false;
    while (cq_->Next(&tag, &ok)) static_cast<CompletionTag*>(tag)->on_done(ok);
  }

  // Not ok: the server is shutting down and no call came (its over tag never runs).
  void on_arrived(Incoming& incoming, bool ok) {
    if (!ok) {
      end_call();
      return;
    }
    request_next();
    if (const auto handler = handler_()) handler(incoming.owned);
    if (incoming.owned) {
      incoming.owned->stream.Finish(grpc::Status{grpc::StatusCode::UNIMPLEMENTED, ""}, &incoming.answered);
    }
  }

  void on_over(Incoming& incoming, bool ok) {
    if (incoming.call->over) incoming.call->over->on_done(ok);
    end_call();
  }

  void end_call() {
    std::lock_guard lock{mutex_};
    --live_calls_;
    calls_over_.notify_all();
  }

  void on_answered(Incoming&, bool) {}

  HttpWorkRequester request_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::function<HttpWorkHandler()> handler_;
  std::mutex mutex_;
  std::condition_variable calls_over_;
  std::size_t live_calls_ = 0;  // requested and not come back, or arrived and not over
  bool is_shut_ = false;
  // Every call so far: the server of a call keeps it alive until the tunnel is gone.
  std::list<std::unique_ptr<Incoming>> calls_;
  // Declared after the queue, so that their alarms go first.
  std::vector<std::shared_ptr<QueueWaker>> wakers_;
  std::thread thread_;
};

struct FakeTunnel::Impl {
  // Recursive: gRPC may run a reaction inline inside an operation started under this lock.
  mutable std::recursive_mutex mutex;
  mutable std::condition_variable_any changed;

  std::string expected_bearer;  // empty: any token is accepted
  std::optional<HelloScript> hello = HelloScript{};
  bool ack_heartbeats = true;
  // Owned here until the server is gone, so that no reaction outlives its reactor.
  std::vector<std::unique_ptr<ControlReactor>> streams;
  HttpWorkHandler http_work;
  // The handlers replaced so far: what they serve stays alive until the server is gone.
  std::vector<HttpWorkHandler> retired_http_work;
  WebSocketWorkHandler websocket_work;

  std::unique_ptr<grpc::Service> service;
  std::unique_ptr<grpc::Server> server;
  std::optional<HttpWorkQueue> http_work_queue;

  ControlReactor* stream_at(std::optional<std::size_t> index);
};

// One control stream of the fake service. Every member runs under the tunnel's lock.
class ControlReactor final : public grpc::ServerBidiReactor<pb::ClientControlMessage, pb::ServerControlMessage> {
 public:
  ControlReactor(FakeTunnel::Impl& tunnel, grpc::CallbackServerContext* context) : tunnel_{tunnel} {
    for (const auto& [key, value] : context->client_metadata()) {
      log_.metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    if (!tunnel_.expected_bearer.empty()) {
      const auto values = log_.metadata_values("authorization");
      if (values.size() != 1 || values.front() != "Bearer " + tunnel_.expected_bearer) {
        log_.rejected = true;
        close(grpc::Status{grpc::StatusCode::UNAUTHENTICATED, "access token rejected"});
        return;
      }
    }
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    std::lock_guard lock{tunnel_.mutex};
    // A failed read: the client is gone or has stopped sending. The call must still be finished
    // for OnDone (and the server's shutdown) to come.
    if (!ok) {
      close(grpc::Status::OK);
      return;
    }
    log_.received.push_back(in_);
    if (in_.has_client_hello() && tunnel_.hello) enqueue(server_hello(*tunnel_.hello));
    if (in_.has_client_heartbeat() && tunnel_.ack_heartbeats) enqueue(heartbeat_ack(in_.client_heartbeat().sequence()));
    tunnel_.changed.notify_all();
    // No operation may start once the call is being finished.
    if (!is_finish_requested_ && !is_done_) StartRead(&in_);
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock{tunnel_.mutex};
    is_writing_ = false;
    outbox_.pop_front();
    if (!ok) outbox_.clear();
    write_next();
  }

  void OnCancel() override {
    std::lock_guard lock{tunnel_.mutex};
    close(grpc::Status::CANCELLED);
  }

  void OnDone() override {
    std::lock_guard lock{tunnel_.mutex};
    is_done_ = true;
    log_.ended = true;
    tunnel_.changed.notify_all();
  }

  bool enqueue(pb::ServerControlMessage message) {
    if (is_finish_requested_ || is_done_) return false;
    outbox_.push_back(std::move(message));
    write_next();
    return true;
  }

  void close(grpc::Status status) {
    if (is_finish_requested_ || is_done_) return;
    is_finish_requested_ = true;
    finish_status_ = std::move(status);
    write_next();
  }

  const ControlStreamLog& log() const { return log_; }

 private:
  void write_next() {
    if (is_writing_ || is_done_) return;
    if (!outbox_.empty()) {
      is_writing_ = true;
      StartWrite(&outbox_.front());
      return;
    }
    if (is_finish_requested_ && !is_finished_) {
      is_finished_ = true;
      Finish(finish_status_);
    }
  }

  FakeTunnel::Impl& tunnel_;
  ControlStreamLog log_;
  pb::ClientControlMessage in_;
  std::deque<pb::ServerControlMessage> outbox_;  // front: the write in flight
  bool is_writing_ = false;
  bool is_finish_requested_ = false;
  bool is_finished_ = false;
  bool is_done_ = false;
  grpc::Status finish_status_;
};

namespace {

class TunnelService final : public TunnelServiceBase {
 public:
  explicit TunnelService(FakeTunnel::Impl& tunnel) : tunnel_{tunnel} {}

  grpc::ServerBidiReactor<pb::ClientControlMessage, pb::ServerControlMessage>* ControlStream(
      grpc::CallbackServerContext* context) override {
    std::lock_guard lock{tunnel_.mutex};
    tunnel_.streams.push_back(std::make_unique<ControlReactor>(tunnel_, context));
    tunnel_.changed.notify_all();
    return tunnel_.streams.back().get();
  }

  grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage>* WebSocketWorkStream(
      grpc::CallbackServerContext* context) override {
    WebSocketWorkHandler handler;
    {
      std::lock_guard lock{tunnel_.mutex};
      handler = tunnel_.websocket_work;
    }
    if (!handler) return TunnelServiceBase::WebSocketWorkStream(context);
    return handler(context);
  }

 private:
  FakeTunnel::Impl& tunnel_;
};

}  // namespace

ControlReactor* FakeTunnel::Impl::stream_at(std::optional<std::size_t> index) {
  if (streams.empty()) return nullptr;
  const std::size_t at = index.value_or(streams.size() - 1);
  return at < streams.size() ? streams[at].get() : nullptr;
}

std::vector<std::string> ControlStreamLog::metadata_values(std::string_view key) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : metadata) {
    if (k == key) values.push_back(v);
  }
  return values;
}

std::vector<pb::ClientHeartbeat> ControlStreamLog::heartbeats() const {
  std::vector<pb::ClientHeartbeat> out;
  for (const auto& m : received) {
    if (m.has_client_heartbeat()) out.push_back(m.client_heartbeat());
  }
  return out;
}

std::vector<pb::ConfigApplyResult> ControlStreamLog::config_apply_results() const {
  std::vector<pb::ConfigApplyResult> out;
  for (const auto& m : received) {
    if (m.has_config_apply_result()) out.push_back(m.config_apply_result());
  }
  return out;
}

FakeTunnel::FakeTunnel(Transport transport, Services services, std::uint16_t listen_port)
    : ca_{TestCa::generate("Vuru Tunnel Test CA")}, impl_{std::make_unique<Impl>()} {
  HttpWorkRequester request_http_work;
  if (services == Services::http_work_only) {
    auto service = std::make_unique<HttpWorkOnlyService>();
    request_http_work = http_work_requester(*service);
    impl_->service = std::move(service);
  } else {
    auto service = std::make_unique<TunnelService>(*impl_);
    request_http_work = http_work_requester(*service);
    impl_->service = std::move(service);
  }
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (transport == Transport::tls) {
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({ca_.localhost().private_key_pem, ca_.localhost().certificate_pem});
    credentials = grpc::SslServerCredentials(tls);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(listen_port), credentials, &port);
  builder.RegisterService(impl_->service.get());
  builder.SetMaxReceiveMessageSize(kMessageLimit);
  builder.SetMaxSendMessageSize(kMessageLimit);
  // The client pings while idle; do not answer that with a GOAWAY.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 5000);
  auto http_work_cq = builder.AddCompletionQueue();
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || port == 0) fail("cannot listen on 127.0.0.1");
  impl_->http_work_queue.emplace(std::move(request_http_work), std::move(http_work_cq), [impl = impl_.get()] {
    std::lock_guard lock{impl->mutex};
    return impl->http_work;
  });
  port_ = static_cast<std::uint16_t>(port);
  endpoint_ = std::string(transport == Transport::tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

FakeTunnel::~FakeTunnel() {
  // Cancels the open calls and waits for their reactions; only then may the reactors go.
  impl_->server->Shutdown(std::chrono::system_clock::now());
  impl_->http_work_queue->stop();
  impl_->server->Wait();
  // The servers of the work calls go before the calls and the server.
  HttpWorkHandler last;
  std::vector<HttpWorkHandler> retired;
  {
    std::lock_guard lock{impl_->mutex};
    std::swap(last, impl_->http_work);
    std::swap(retired, impl_->retired_http_work);
  }
  last = {};
  retired.clear();
  impl_->http_work_queue.reset();
  impl_->server.reset();
}

void FakeTunnel::expect_bearer(std::string token) {
  std::lock_guard lock{impl_->mutex};
  impl_->expected_bearer = std::move(token);
}

void FakeTunnel::reply_hello(std::optional<HelloScript> hello) {
  std::lock_guard lock{impl_->mutex};
  impl_->hello = std::move(hello);
}

void FakeTunnel::ack_heartbeats(bool enabled) {
  std::lock_guard lock{impl_->mutex};
  impl_->ack_heartbeats = enabled;
}

void FakeTunnel::set_http_work_handler(HttpWorkHandler handler) {
  std::lock_guard lock{impl_->mutex};
  if (impl_->http_work) impl_->retired_http_work.push_back(std::move(impl_->http_work));
  impl_->http_work = std::move(handler);
}

std::shared_ptr<QueueWaker> FakeTunnel::http_work_waker(std::function<void()> on_wake) {
  return impl_->http_work_queue->waker(std::move(on_wake));
}

void QueueWaker::ring() {
  if (is_pending_.exchange(true)) return;
  if (!gate_.enter()) return;
  alarm_.Set(&queue_, gpr_inf_past(GPR_CLOCK_MONOTONIC), static_cast<CompletionTag*>(this));
  gate_.leave();
}

void QueueWaker::on_done(bool) {
  // Cleared before the work is taken: what is queued after this point rings again.
  is_pending_.store(false);
  on_wake_();
}

void FakeTunnel::set_websocket_work_handler(WebSocketWorkHandler handler) {
  std::lock_guard lock{impl_->mutex};
  impl_->websocket_work = std::move(handler);
}

bool FakeTunnel::send(const pb::ServerControlMessage& message, std::optional<std::size_t> index) {
  std::lock_guard lock{impl_->mutex};
  ControlReactor* stream = impl_->stream_at(index);
  return stream != nullptr && stream->enqueue(message);
}

void FakeTunnel::close(grpc::Status status, std::optional<std::size_t> index) {
  std::lock_guard lock{impl_->mutex};
  if (ControlReactor* stream = impl_->stream_at(index)) stream->close(std::move(status));
}

std::size_t FakeTunnel::stream_count() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->streams.size();
}

ControlStreamLog FakeTunnel::stream(std::size_t index) const {
  std::lock_guard lock{impl_->mutex};
  if (index >= impl_->streams.size()) return {};
  return impl_->streams[index]->log();
}

bool FakeTunnel::wait_for(const std::function<bool(const std::vector<ControlStreamLog>&)>& ready,
                          std::chrono::milliseconds within) const {
  std::unique_lock lock{impl_->mutex};
  return impl_->changed.wait_for(lock, within, [&] {
    std::vector<ControlStreamLog> logs;
    logs.reserve(impl_->streams.size());
    for (const auto& s : impl_->streams) logs.push_back(s->log());
    return ready(logs);
  });
}

pb::ServerControlMessage config_changed(std::uint64_t revision) {
  pb::ServerControlMessage m;
  m.mutable_config_changed()->set_config_revision(revision);
  return m;
}

pb::ServerControlMessage session_revoked(std::string reason, std::string message) {
  pb::ServerControlMessage m;
  m.mutable_session_revoked()->set_reason(std::move(reason));
  m.mutable_session_revoked()->set_message(std::move(message));
  return m;
}

pb::ServerControlMessage connection_replaced(std::string reason, std::string message) {
  pb::ServerControlMessage m;
  m.mutable_connection_replaced()->set_reason(std::move(reason));
  m.mutable_connection_replaced()->set_message(std::move(message));
  return m;
}

pb::ServerControlMessage server_shutdown(std::string reason, std::uint32_t retry_after_seconds) {
  pb::ServerControlMessage m;
  m.mutable_server_shutdown()->set_reason(std::move(reason));
  m.mutable_server_shutdown()->set_retry_after_seconds(retry_after_seconds);
  return m;
}

pb::ServerControlMessage device_revoked(std::string device_id, std::string reason, std::string message) {
  pb::ServerControlMessage m;
  m.mutable_device_revoked()->set_device_id(std::move(device_id));
  m.mutable_device_revoked()->set_reason(std::move(reason));
  m.mutable_device_revoked()->set_message(std::move(message));
  return m;
}

pb::ServerControlMessage project_stopped(std::string project_id, std::uint64_t generation, std::string reason,
                                         std::string message) {
  pb::ServerControlMessage m;
  auto* p = m.mutable_project_stopped();
  p->set_project_id(std::move(project_id));
  p->set_activation_generation(generation);
  p->set_reason(std::move(reason));
  p->set_message(std::move(message));
  return m;
}

pb::ServerControlMessage heartbeat_ack(std::uint64_t sequence) {
  pb::ServerControlMessage m;
  m.mutable_heartbeat_ack()->set_sequence(sequence);
  m.mutable_heartbeat_ack()->set_server_time_ms(1'700'000'000'000);
  return m;
}

pb::ServerControlMessage server_hello(const HelloScript& hello) {
  pb::ServerControlMessage m;
  auto* h = m.mutable_server_hello();
  h->set_connection_id(hello.connection_id);
  h->set_expected_config_revision(hello.expected_config_revision);
  h->set_heartbeat_interval_seconds(hello.heartbeat_interval_seconds);
  h->set_heartbeat_timeout_seconds(hello.heartbeat_timeout_seconds);
  h->set_server_time_ms(hello.server_time_ms);
  return m;
}

}  // namespace vuru::test
