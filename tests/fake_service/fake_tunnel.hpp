#pragma once
// FakeTunnel: a loopback stand-in for the service's gRPC AgentTunnelService, on 127.0.0.1 and a port
// the OS picks (or a given one), in plaintext or over TLS with a test CA generated for this instance. Only
// ControlStream is served by the fake itself; each work stream is served by the handler a test
// installs (set_http_work_handler, set_websocket_work_handler) and answers Unimplemented without one.
// HttpWorkStream runs on a completion queue with a polling thread of its own (the busiest stream
// of a tunnel pays no hop to gRPC's callback threads); the other streams run on callback reactors.
//
// The script says what the service does on its own: check the bearer token (a stream whose
// "authorization" is not "Bearer <token>" is finished Unauthenticated at once), answer a
// ClientHello with a ServerHello (or withhold it), acknowledge heartbeats (or withhold the acks).
// Tests act on open streams with send() and close(), and read what happened from the log of every
// stream, waiting for it with wait_for() (bounded, never a sleep). Streams are numbered from 0 in
// the order they were opened. All members may be called from any thread.

#include "agent_tunnel.pb.h"

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/impl/codegen/proto_utils.h>  // the work stream's message (de)serialisation
#include <grpcpp/server_context.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_service/entry_gate.hpp"
#include "tests/fake_service/test_ca.hpp"

namespace vuru::test {

namespace pb = ::vexlin::vuru::v1;

struct HelloScript {
  std::string connection_id = "connection-1";
  std::uint64_t expected_config_revision = 0;
  std::uint32_t heartbeat_interval_seconds = 10;
  std::uint32_t heartbeat_timeout_seconds = 30;
  std::uint64_t server_time_ms = 1'700'000'000'000;
};

// What happened on one control stream.
struct ControlStreamLog {
  std::vector<std::pair<std::string, std::string>> metadata;  // the client's, as received
  std::vector<pb::ClientControlMessage> received;             // in arrival order
  bool rejected = false;  // finished Unauthenticated for its token
  bool ended = false;     // the call is over (either side)

  std::vector<std::string> metadata_values(std::string_view key) const;
  std::vector<pb::ClientHeartbeat> heartbeats() const;
  std::vector<pb::ConfigApplyResult> config_apply_results() const;
};

// The tag of an operation on the completion queue that serves HttpWorkStream: on_done(ok) runs on
// that queue's thread once the operation has ended (ok: as gRPC's completion queue reports it).
class CompletionTag {
 public:
  virtual void on_done(bool ok) = 0;

 protected:
  ~CompletionTag() = default;
};

// Runs `on_wake` on the thread of the queue that serves HttpWorkStream soon after ring(), once for
// every ring that came before it started: how other threads hand work to that thread without a
// lock (they queue it, then ring). Made by FakeTunnel::http_work_waker(); once the tunnel's queue
// is shutting down, ring() does nothing.
class QueueWaker final : public CompletionTag {
 public:
  QueueWaker(grpc::CompletionQueue& queue, std::function<void()> on_wake)
      : queue_{queue}, on_wake_{std::move(on_wake)} {}
  QueueWaker(const QueueWaker&) = delete;
  QueueWaker& operator=(const QueueWaker&) = delete;

  // Callable from any thread, the queue's own included. Arms one alarm per batch: a ring while a
  // wake is pending adds nothing.
  void ring();
  // By the tunnel, before the queue shuts down: no alarm is set on it after this returns.
  void close() { gate_.close(); }

  void on_done(bool ok) override;

 private:
  grpc::CompletionQueue& queue_;
  std::function<void()> on_wake_;
  grpc::Alarm alarm_;
  std::atomic<bool> is_pending_{false};  // rung, and on_wake has not started since
  EntryGate gate_;
};

// One HttpWorkStream call that has arrived. Every operation started on `stream` takes a
// CompletionTag as its tag, and none may start once `over` has run.
class HttpWorkCall {
 public:
  HttpWorkCall() = default;
  HttpWorkCall(const HttpWorkCall&) = delete;
  HttpWorkCall& operator=(const HttpWorkCall&) = delete;

  grpc::ServerContext context;
  grpc::ServerAsyncReaderWriter<pb::ServerHttpMessage, pb::ClientHttpMessage> stream{&context};
  // Runs once on the queue's thread when the call is over: finished, or cancelled
  // (context.IsCancelled()). Set by whoever takes the call, before its handler returns.
  CompletionTag* over = nullptr;
};

// Takes one incoming HttpWorkStream call, on the queue's thread: moves it out of `call` to serve
// it, or leaves it there to have it answered Unimplemented. It must not block. What serves a call
// must stay alive until the FakeTunnel is gone (the tunnel keeps every handler it was given).
using HttpWorkHandler = std::function<void(std::unique_ptr<HttpWorkCall>& call)>;
using WebSocketWorkHandler =
    std::function<grpc::ServerBidiReactor<pb::ClientWebSocketMessage, pb::ServerWebSocketMessage>*(
        grpc::CallbackServerContext*)>;

class FakeTunnel {
 public:
  enum class Transport { plaintext, tls };
  // What the server hosts. http_work_only: HttpWorkStream and nothing else (every other method
  // answers Unimplemented, the control-stream script has no streams to act on); the server then
  // has no callback-API method, and so none of gRPC's callback threads, which would otherwise
  // poll its connections beside the work stream's own thread.
  enum class Services { all, http_work_only };

  // `port` 0: one the OS picks; another: that port, so that a tunnel made after one that is gone
  // (or whose process was killed) serves where its clients connect.
  explicit FakeTunnel(Transport transport = Transport::plaintext, Services services = Services::all,
                      std::uint16_t port = 0);
  ~FakeTunnel();  // shuts the server down, ending every open stream
  FakeTunnel(const FakeTunnel&) = delete;
  FakeTunnel& operator=(const FakeTunnel&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (the certificate covers 127.0.0.1).
  const std::string& endpoint() const noexcept { return endpoint_; }
  std::uint16_t port() const noexcept { return port_; }
  // The CA that signed the TLS certificate.
  const TestCa& ca() const noexcept { return ca_; }

  // The script; it applies to what happens after the call.
  void expect_bearer(std::string token);
  void reply_hello(std::optional<HelloScript> hello);  // none: withhold the hello
  void ack_heartbeats(bool enabled);
  // The servers of the work streams; an empty handler answers Unimplemented again.
  void set_http_work_handler(HttpWorkHandler handler);
  void set_websocket_work_handler(WebSocketWorkHandler handler);
  // A waker whose `on_wake` runs on the HttpWorkStream queue's thread (see QueueWaker). It must
  // not block; what it touches must stay alive until the tunnel is gone.
  std::shared_ptr<QueueWaker> http_work_waker(std::function<void()> on_wake);

  // Queues `message` on stream `index` (the latest when none); false when that stream is over.
  bool send(const pb::ServerControlMessage& message, std::optional<std::size_t> index = std::nullopt);
  // Finishes stream `index` (the latest when none) with `status` once the queued messages are out.
  void close(grpc::Status status = grpc::Status::OK, std::optional<std::size_t> index = std::nullopt);

  std::size_t stream_count() const;
  ControlStreamLog stream(std::size_t index) const;

  // Waits until `ready(logs)` holds for the logs of all streams, at most `within`; false when it
  // did not. Re-checked on every change of the logs.
  bool wait_for(const std::function<bool(const std::vector<ControlStreamLog>&)>& ready,
                std::chrono::milliseconds within = std::chrono::seconds{20}) const;

  struct Impl;

 private:
  TestCa ca_;
  std::string endpoint_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

// Message builders for scripts.
pb::ServerControlMessage config_changed(std::uint64_t revision);
pb::ServerControlMessage session_revoked(std::string reason, std::string message);
pb::ServerControlMessage connection_replaced(std::string reason, std::string message);
pb::ServerControlMessage server_shutdown(std::string reason, std::uint32_t retry_after_seconds);
pb::ServerControlMessage device_revoked(std::string device_id, std::string reason, std::string message);
pb::ServerControlMessage project_stopped(std::string project_id, std::uint64_t generation, std::string reason,
                                         std::string message);
pb::ServerControlMessage heartbeat_ack(std::uint64_t sequence);
pb::ServerControlMessage server_hello(const HelloScript& hello);

}  // namespace vuru::test
