#pragma once
// FakeWebSocketWork: the service's side of WebSocketWorkStream for tests, installed on a
// FakeTunnel, with a public WebSocket front on 127.0.0.1 (a port the OS picks).
//
// Every WorkerRegistration is answered with a WebSocketWorkerRegistered that echoes the worker id
// and carries the scripted limits; every stream's messages are logged. A WebSocket client that
// connects to the front (ws://127.0.0.1:<front_port()><path>) is bridged to an idle registered
// stream: its upgrade becomes a WebSocketOpen (from the template, with fresh ids, its path,
// headers and timestamps), WebSocketOpened completes the upgrade (with the worker's headers) and
// WebSocketOpenFailed refuses it with 502; then text, binary and ping frames and the close travel
// both ways. Tests may also act on a stream directly with send() and finish().
//
// All members may be called from any thread; streams are numbered from 0 in the order they were
// opened. Destroy it before the FakeTunnel.

#include "agent_tunnel.pb.h"

#include <grpcpp/support/status.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::test {

struct WebSocketWorkStreamLog {
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<pb::ClientWebSocketMessage> received;
  std::optional<pb::WorkerRegistration> registration;
  bool registered = false;
  bool busy = false;  // bridged to a front connection
  bool ended = false;

  std::vector<pb::ClientWebSocketClose> closes() const;
  std::vector<pb::WebSocketOpenFailed> open_failures() const;
  std::vector<pb::ClientWebSocketFrame> frames() const;
};

class FakeWebSocketWork {
 public:
  FakeWebSocketWork();
  // The public front on 127.0.0.1:`front_port` (0: one the OS picks).
  explicit FakeWebSocketWork(std::uint16_t front_port);
  ~FakeWebSocketWork();
  FakeWebSocketWork(const FakeWebSocketWork&) = delete;
  FakeWebSocketWork& operator=(const FakeWebSocketWork&) = delete;

  // Serves the tunnel's WebSocketWorkStream from now on; streams whose "authorization" is not
  // "Bearer <token>" are finished Unauthenticated.
  void install(FakeTunnel& tunnel, std::string bearer_token);
  // The same for a service that issues tokens as it goes: `accepts_token` (called under the
  // fake's lock, from gRPC's threads) says whether a stream's token is one of its own.
  void install(FakeTunnel& tunnel, std::function<bool(const std::string&)> accepts_token);

  // The registration reply's limits (worker_id is filled in per stream).
  void set_registration(pb::WebSocketWorkerRegistered registered);
  // What the front puts into every WebSocketOpen besides the ids, path, headers and times.
  void set_open_template(pb::WebSocketOpen open);
  // A WebSocketOpen for `path_and_query` as the front sends one, from the template with fresh ids
  // and the times of now (no headers): for a test that opens a tunnel on a stream of its choice.
  pb::ServerWebSocketMessage open_message(const std::string& path_and_query) const;

  std::uint16_t front_port() const;

  bool send(std::size_t index, const pb::ServerWebSocketMessage& message);
  void finish(std::size_t index, grpc::Status status = grpc::Status::OK);

  std::size_t stream_count() const;
  WebSocketWorkStreamLog stream(std::size_t index) const;
  std::vector<WebSocketWorkStreamLog> streams() const;
  bool wait_for(const std::function<bool(const std::vector<WebSocketWorkStreamLog>&)>& ready,
                std::chrono::milliseconds within = std::chrono::seconds{20}) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vuru::test
