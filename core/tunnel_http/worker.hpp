#pragma once
// One HTTP tunnel worker: a connection loop that opens an HttpWorkStream, registers with the
// current control connection's identity, serves the service's requests one at a time, and after
// the stream ends reconnects with the back-off 1, 2, 4, 8, 16, 30, 30, ... seconds (never reset).
// Internal to the tunnel_http area; the manager (manager.hpp) runs the workers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/api/client_environment.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/control/control_stream.hpp"
#include "core/control/reconnect.hpp"
#include "core/project_tree/cache.hpp"
#include "core/sync/cancellation.hpp"
#include "core/tunnel_http/forwarder.hpp"
#include "core/tunnel_http/worker_events.hpp"

namespace vuru::core::tunnel_http {

// The "disconnected" message of a worker attempt that cannot be named; the worker tries again.
inline constexpr std::string_view kWorkerIdUnavailable = random_unavailable_message<"无法生成HTTP Worker标识，稍后重试">;

struct HttpWorkerOptions {
  static constexpr std::chrono::seconds kRegistrationTimeout{15};

  std::size_t worker_count = api::ClientEnvironment::kHttpWorkerCount;
  // How long a worker waits for HttpWorkerRegistered after making the call.
  std::chrono::nanoseconds registration_timeout = kRegistrationTimeout;
  // The waits between attempts; null: real seconds (control::SteadyBackoffTimer).
  std::shared_ptr<control::BackoffTimer> backoff_timer;
};

// What every worker of every pool shares.
struct WorkerShared {
  api::GrpcChannel channel;
  std::shared_ptr<control::SessionAccess> session;
  std::shared_ptr<project_tree::ProjectTreeCache> project_tree;
  std::shared_ptr<ForwarderContext> forwarder;
  HttpWorkerEvents::Sender events;
  HttpWorkerOptions options;
  // Workers run on strands of this executor; their request tasks share their strands.
  boost::asio::any_io_executor request_executor;

  void publish(HttpWorkerEvent event) const { events.send(std::move(event)); }
  // Whether anyone subscribes to the events: a request's events, sent for every request, are
  // built only then (with nobody to receive them, the channel would drop them).
  bool has_listeners() const { return events.receiver_count() > 0; }
};

// The worker of `slot` until its token fires or a stop; publishes its events. Must be awaited on
// a strand of its own (the stream is used from one strand).
boost::asio::awaitable<void> run_worker(std::uint64_t slot, control::ControlConnectionContext context,
                                        std::shared_ptr<const WorkerShared> shared, sync::CancellationToken token);

}  // namespace vuru::core::tunnel_http
