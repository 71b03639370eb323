#pragma once
// AgentDocumentService: what the agent's control stream uses of the API document service. The
// editor and portal events patch the project's metadata; a source-device sync request uploads the
// local workspace as a sync-candidate version when it still is the one the request names.
//
// The event handlers and the syncs hold the shared side of the application's document gate (when
// one is given), so a move or clean-up of the local document data never runs under them. At most
// `max_concurrent_syncs` syncs upload at once; the others wait their turn.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>

#include "core/api_document/server_calls.hpp"
#include "core/control/control_stream.hpp"
#include "core/sync/async_rw_gate.hpp"
#include "core/sync/bounded_queue.hpp"

namespace vuru::core::api_document {

inline constexpr std::string_view kSourceSyncLabel = "远端同步候选";
inline constexpr std::string_view kSourceSyncSummary = "响应其他受信设备的在线补传请求";

// Checks that the local workspace is the one the request names (same local revision, same
// workspace hash byte for byte), then runs the checkpoint with upload as kind 6. Result: the new
// version's id.
boost::asio::awaitable<CoreResult<Uuid>> upload_source_sync_version(const ApiDocumentService& service,
                                                                    const Uuid& user_id, const Uuid& device_id,
                                                                    const Uuid& project_id,
                                                                    std::uint64_t local_revision,
                                                                    std::string_view workspace_hash);

// Applies a portal-state change to the metadata: a stored record takes the event's portal members;
// the local publish state keeps the event's version only when it is this device's current claim.
CoreResult<void> apply_portal_state_change(const ApiDocumentService& service, const control::DocumentPortalChange& change);
// Applies an editor-lease change to a stored record.
CoreResult<void> apply_editor_change(const ApiDocumentService& service, const control::DocumentEditorChange& change);

struct AgentDocumentOptions {
  std::size_t max_concurrent_syncs = 2;
  // Unix milliseconds now; empty: the system clock.
  std::function<std::int64_t()> now_ms;
};

class AgentDocumentService final : public control::DocumentService {
 public:
  // `gate` may be null (tools and tests without an application state).
  AgentDocumentService(std::shared_ptr<ApiDocumentService> service, std::shared_ptr<sync::AsyncRwGate> gate,
                       AgentDocumentOptions options = {});

  boost::asio::awaitable<void> evict_project_cache(const Uuid& user_id, const Uuid& project_id) override;
  boost::asio::awaitable<CoreResult<bool>> holds_active_master_key(const Uuid& user_id) override;
  boost::asio::awaitable<CoreResult<void>> apply_editor_changed(const control::DocumentEditorChange& change) override;
  boost::asio::awaitable<CoreResult<void>> apply_portal_state_changed(
      const control::DocumentPortalChange& change) override;
  // A request past its expiry fails without any upload.
  boost::asio::awaitable<CoreResult<Uuid>> sync_to_requester(const control::DocumentSyncRequest& request) override;

 private:
  boost::asio::awaitable<std::optional<sync::AsyncRwGate::Guard>> hold_gate();

  std::shared_ptr<ApiDocumentService> service_;
  std::shared_ptr<sync::AsyncRwGate> gate_;
  AgentDocumentOptions options_;
  sync::BoundedQueue<int> sync_slots_;
};

}  // namespace vuru::core::api_document
