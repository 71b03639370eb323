#pragma once
// Internal to core/control: the state of the client and of one control session, shared by the
// files that implement them (control_stream.cpp: the task and back-off; control_session.cpp: one
// session; server_events.cpp: the service's events and configuration applies).

#include "agent_tunnel.pb.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/control/control_stream.hpp"
#include "core/sync/bounded_queue.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::control {

namespace pb = ::vexlin::vuru::v1;

struct ControlStreamClient::State {
  api::GrpcChannel channel;
  ControlDependencies deps;
  ControlOptions options;
  ControlEvents::Sender events{kEventCapacity};
  ConnectionWatch::Sender connection{std::nullopt};
};

namespace detail {

inline constexpr std::string_view kLogTarget = "vexlin_vuru_core::control";
inline constexpr std::string_view kSendQueueClosed = "ControlStream发送队列已经关闭";
inline constexpr std::string_view kConfigApplyFailedCode = "CLIENT_CONFIG_APPLY_FAILED";
inline constexpr std::string_view kSourceSyncFailedCode = "API_DOCUMENT_SOURCE_SYNC_FAILED";
inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::string_view kClientVersion = "1.0.4";

// The outbound messages of one session; the call consumes them, the session and the document-sync
// tasks it starts produce them. Closed when the session ends, so that late sends fail.
using SendQueue = sync::BoundedQueue<pb::ClientControlMessage>;

// The source-device syncs of one session by request id: a repeated request is not run again but
// answered with the first one's reply, once that is known.
struct SourceSyncLedger {
  struct Entry {
    std::optional<pb::ClientControlMessage> reply;
    std::size_t waiting_repeats = 0;
  };
  std::mutex mutex;
  std::map<Uuid, Entry> entries;
};

// What one session's handlers work with.
struct SessionScope {
  const ControlDependencies& deps;
  const ControlEvents::Sender& events;
  SendQueue queue;
  SessionIdentity identity;
  // The session's token (below the agent run's): the sync tasks it starts end with it.
  sync::CancellationToken token;
  std::shared_ptr<SourceSyncLedger> syncs = std::make_shared<SourceSyncLedger>();
  // The tree revision last announced as applied (by ready or config_applied); only the session's
  // own loop reads and writes it.
  std::uint64_t announced_revision = 0;

  void publish(ControlEvent event) const { events.send(std::move(event)); }
  // Publishes config_applied for `revision` and remembers it as announced.
  void announce_applied(std::uint64_t revision) {
    announced_revision = revision;
    publish(event::ConfigApplied{revision});
  }
};

// Queues `message`; Protocol "ControlStream发送队列已经关闭" when the queue is closed.
asio::awaitable<CoreResult<void>> send(SessionScope& scope, pb::ClientControlMessage message);

// Queues a ConfigApplyResult.
asio::awaitable<CoreResult<void>> send_config_apply_result(SessionScope& scope, std::uint64_t revision,
                                                          bool applied, std::string_view error_message);

// Brings the project-tree cache to `revision` and reports the outcome to the service and the front
// end; a failed fetch or a lagging tree is reported and is not an error. Errors: a damaged cache
// lock, a closed send queue.
asio::awaitable<CoreResult<void>> apply_config_revision(SessionScope& scope, std::uint64_t revision);

// Fetches and stores the project tree; on failure clears the cache and returns the error.
asio::awaitable<CoreResult<void>> refresh_project_tree(SessionScope& scope);

// Applies one server message other than ServerHello and HeartbeatAck; an error ends the session.
asio::awaitable<CoreResult<void>> handle_server_event(SessionScope& scope, pb::ServerControlMessage& message);

// The session's ClientHello: ids, the cached revision (0 when nothing is cached), capabilities.
asio::awaitable<CoreResult<pb::ClientControlMessage>> build_hello(const ControlDependencies& deps,
                                                                 const SessionIdentity& identity);

}  // namespace detail
}  // namespace vuru::core::control
