#pragma once
// FakeHttpWork: the service's side of HttpWorkStream for tests, installed on a FakeTunnel. It
// answers every WorkerRegistration with an HttpWorkerRegistered that echoes the worker id and
// carries the scripted limits (or with the scripted first message), logs each stream's metadata,
// registration and end (and, when asked, every message it receives), and hands HttpRequest
// messages to idle registered streams with exchange(), begin_exchange() or hand_over(). Streams
// take work in the order they became idle; a request that finds none waits in line for the next.
// Every gRPC operation starts on the tunnel's completion-queue thread: other threads queue what
// they ask for and wake it (one alarm per batch).
//
// FakePublicFront (fake_public_front.hpp) puts a loopback HTTP listener in front of it. All members
// may be called from any thread; streams are numbered from 0 in the order they were opened.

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

// What happened on one work stream.
struct HttpWorkStreamLog {
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<pb::ClientHttpMessage> received;  // only while keep_messages() is on
  std::optional<pb::WorkerRegistration> registration;
  bool registered = false;  // answered with HttpWorkerRegistered
  bool ended = false;
};

// The reasons an abandoned exchange's HttpRequestCancelled gives.
inline constexpr const char* kExchangeAbandoned = "SERVICE_ABANDONED_REQUEST";
inline constexpr const char* kPublicClientGone = "PUBLIC_CLIENT_DISCONNECTED";

class FakeHttpWork {
 public:
  // The first server message for a registration; none: send nothing.
  using RegistrationReply = std::function<std::optional<pb::ServerHttpMessage>(const pb::WorkerRegistration&)>;

  FakeHttpWork();
  ~FakeHttpWork();
  FakeHttpWork(const FakeHttpWork&) = delete;
  FakeHttpWork& operator=(const FakeHttpWork&) = delete;

  // Serves the tunnel's HttpWorkStream from now on.
  void install(FakeTunnel& tunnel);

  // The limits of the default registration reply (worker_id is filled in per stream).
  void set_limits(pb::HttpWorkerRegistered limits);
  // Replaces the default registration reply; an empty function restores it.
  void set_registration_reply(RegistrationReply reply);

  // Whether every message received from now on is kept in the logs (off: they are not).
  void keep_messages(bool keep = true);

  // Sends `request` on an idle registered stream (marking it busy) and waits for the
  // HttpResponse with its request_id; none when no stream was idle in time, the stream ended
  // first, or `within` passed.
  std::optional<pb::HttpResponse> exchange(pb::HttpRequest request, std::chrono::milliseconds within = std::chrono::seconds{30});

  // The end of an exchange started with begin_exchange(): the HttpResponse with the request's
  // request_id, or none when its stream ended first or it was abandoned.
  using ExchangeDone = std::function<void(std::optional<pb::HttpResponse>)>;
  // The same without waiting: sends `request` on an idle registered stream, or on the next one to
  // become idle, and returns the exchange's number. `done` is called exactly once, never inside
  // this call: on the tunnel's completion-queue thread, or inside abandon_exchange() or close().
  // It must not block.
  std::uint64_t begin_exchange(pb::HttpRequest request, ExchangeDone done);

  // An exchange its owner keeps alive until end() has run, for callers that start many: handing
  // one over takes no lock and allocates nothing.
  class Exchange {
   public:
    pb::HttpRequest request;  // the work's from hand_over() until end()
    // Called as begin_exchange()'s `done` is.
    virtual void end(std::optional<pb::HttpResponse> response) = 0;

    // Called instead of end() when the work goes while it still holds the exchange.
    virtual void drop() {}

    // The work's own, while it holds the exchange.
    Exchange* next_in_line_ = nullptr;
    std::uint64_t id_ = 0;

   protected:
    ~Exchange() = default;
  };
  // begin_exchange() for `exchange.request`, ending with exchange.end(). The completion-queue
  // thread sends it; callable from any thread.
  std::uint64_t hand_over(Exchange& exchange);

  // Ends exchange `id` if it has not ended: its end gets none before this returns, or is being
  // called by the stream that answered it. When a stream carries it, the stream is sent an
  // HttpRequestCancelled with `reason` and takes work again; its late answer is dropped.
  void abandon_exchange(std::uint64_t id, std::string reason = kExchangeAbandoned);

  // Queues `message` on stream `index`; false when it is over.
  bool send(std::size_t index, const pb::ServerHttpMessage& message);
  // Finishes stream `index` with `status`.
  void close(std::size_t index, grpc::Status status = grpc::Status::OK);

  std::size_t stream_count() const;
  HttpWorkStreamLog stream(std::size_t index) const;
  // Registered streams that have not ended.
  std::size_t live_registered() const;
  bool wait_for(const std::function<bool(const std::vector<HttpWorkStreamLog>&)>& ready,
                std::chrono::milliseconds within = std::chrono::seconds{20}) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Limits as a service would grant them.
pb::HttpWorkerRegistered default_http_limits();

}  // namespace vuru::test
