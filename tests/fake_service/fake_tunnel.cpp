#include "tests/fake_service/fake_tunnel.hpp"

#include "agent_tunnel.grpc.pb.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace vuru::test {
namespace {

constexpr int kMessageLimit = 20 * 1024 * 1024;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "FakeTunnel: %s\n", what);
  std::abort();
}

}  // namespace

class ControlReactor;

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
  WebSocketWorkHandler websocket_work;

  std::unique_ptr<pb::AgentTunnelService::CallbackService> service;
  std::unique_ptr<grpc::Server> server;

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

class TunnelService final : public pb::AgentTunnelService::CallbackService {
 public:
  explicit TunnelService(FakeTunnel::Impl& tunnel) : tunnel_{tunnel} {}

  grpc::ServerBidiReactor<pb::ClientControlMessage, pb::ServerControlMessage>* ControlStream(
      grpc::CallbackServerContext* context) override {
    std::lock_guard lock{tunnel_.mutex};
    tunnel_.streams.push_back(std::make_unique<ControlReactor>(tunnel_, context));
    tunnel_.changed.notify_all();
    return tunnel_.streams.back().get();
  }

  grpc::ServerBidiReactor<pb::ClientHttpMessage, pb::ServerHttpMessage>* HttpWorkStream(
      grpc::CallbackServerContext* context) override {
    HttpWorkHandler handler;
    {
      std::lock_guard lock{tunnel_.mutex};
      handler = tunnel_.http_work;
    }
    if (!handler) return pb::AgentTunnelService::CallbackService::HttpWorkStream(context);
    return handler(context);
  }

  grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage>* WebSocketWorkStream(
      grpc::CallbackServerContext* context) override {
    WebSocketWorkHandler handler;
    {
      std::lock_guard lock{tunnel_.mutex};
      handler = tunnel_.websocket_work;
    }
    if (!handler) return pb::AgentTunnelService::CallbackService::WebSocketWorkStream(context);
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

FakeTunnel::FakeTunnel(Transport transport)
    : ca_{TestCa::generate("Vuru Tunnel Test CA")}, impl_{std::make_unique<Impl>()} {
  impl_->service = std::make_unique<TunnelService>(*impl_);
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
  builder.AddListeningPort("127.0.0.1:0", credentials, &port);
  builder.RegisterService(impl_->service.get());
  builder.SetMaxReceiveMessageSize(kMessageLimit);
  builder.SetMaxSendMessageSize(kMessageLimit);
  // The client pings while idle; do not answer that with a GOAWAY.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 5000);
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || port == 0) fail("cannot listen on 127.0.0.1");
  port_ = static_cast<std::uint16_t>(port);
  endpoint_ = std::string(transport == Transport::tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

FakeTunnel::~FakeTunnel() {
  // Cancels the open calls and waits for their reactions; only then may the reactors go.
  impl_->server->Shutdown(std::chrono::system_clock::now());
  impl_->server->Wait();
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
  impl_->http_work = std::move(handler);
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
