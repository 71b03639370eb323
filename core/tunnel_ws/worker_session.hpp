#pragma once
// One connection attempt of a WebSocket worker: open the WebSocketWorkStream, register, then relay
// at most one tunnelled WebSocket at a time between the service and a local WebSocket server.
// Internal to core/tunnel_ws (the manager runs it); tests drive it through the manager.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/api/client_environment.hpp"
#include "core/control/control_stream.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/cache.hpp"
#include "core/sync/broadcast.hpp"
#include "core/sync/cancellation.hpp"
#include "core/tunnel_common/attempt_end.hpp"
#include "core/tunnel_ws/close_rules.hpp"
#include "core/tunnel_ws/inspector.hpp"
#include "core/tunnel_ws/worker_event.hpp"

namespace vuru::core::tunnel_ws {

namespace asio = boost::asio;

using WorkerEvents = sync::Broadcast<WebSocketWorkerEvent>;

inline constexpr std::string_view kLogTarget = "vexlin_vuru_core::websocket_worker";
inline constexpr std::uint32_t kWorkerProtocolVersion = 2;
inline constexpr std::chrono::seconds kRegistrationTimeout{15};

struct SessionInputs {
  api::GrpcChannel channel;
  std::string worker_id;
  control::ControlConnectionContext context;
  std::shared_ptr<control::SessionAccess> auth;
  std::shared_ptr<project_tree::ProjectTreeCache> project_tree;
  WorkerEvents::Sender events;
  std::shared_ptr<WebSocketInspector> inspector;
  sync::CancellationToken stop;
  std::uint64_t slot = 0;
  std::chrono::nanoseconds registration_timeout = kRegistrationTimeout;
  // How long a local connection the worker closes waits for the answering Close, beside the relay.
  std::chrono::nanoseconds close_answer_wait = kCloseAnswerWait;
};

// AttemptEnd::stop: the worker stops for good; closed: it reconnects after its back-off. Must be
// awaited on a strand.
asio::awaitable<CoreResult<tunnel_common::AttemptEnd>> run_session(SessionInputs inputs);

}  // namespace vuru::core::tunnel_ws
