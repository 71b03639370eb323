/*
 * Carries out document events and sync requests from the agent's control stream. The free
 * functions do the work on ApiDocumentService: two patch a project's stored metadata under its
 * project lock, one checks the local workspace and uploads it as a new version. The
 * AgentDocumentService coroutines wrap them, taking the shared gate first and keeping its guard
 * until the work returns. A sync also passes through a bounded queue used as a counter of running
 * uploads, with its expiry tested before and after that wait.
 */
#include "core/api_document/agent_documents.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/api_document/errors.hpp"
#include "core/api_document/version_upload.hpp"

namespace vuru::core::api_document {
namespace {

// Gives a sync slot back when the sync ends, however it ends.
class SyncSlot {
 public:
  // The release in the destructor goes through this member, so it frees the right slot only while
  // a copied BoundedQueue refers to the same channel as the original.
  explicit SyncSlot(sync::BoundedQueue<int> slots) : slots_(std::move(slots)) {}
  SyncSlot(const SyncSlot&) = delete;
  SyncSlot& operator=(const SyncSlot&) = delete;
  // Takes one element out without waiting. Every element sent is 0, so it does not matter which
  // sync's element is removed, only that the count drops by one.
  ~SyncSlot() { (void)slots_.try_recv(); }

 private:
  sync::BoundedQueue<int> slots_;
};

}  // namespace

boost::asio::awaitable<CoreResult<Uuid>> upload_source_sync_version(const ApiDocumentService& service,
                                                                    const Uuid& user_id, const Uuid& device_id,
                                                                    const Uuid& project_id,
                                                                    std::uint64_t local_revision,
                                                                    std::string_view workspace_hash) {
  {
    // The block ends before the upload starts, so the metadata is not kept across the co_await.
    auto metadata = service.load_local_metadata(user_id, project_id);
    if (!metadata) co_return std::move(metadata).error();
    // A missing workspace hash counts as a mismatch. A request for revision 7 fails when the
    // metadata is at 8, even if the hashes agree.
    const bool matches = metadata->local_revision == local_revision && metadata->workspace_plaintext_hash &&
                         *metadata->workspace_plaintext_hash == workspace_hash;
    if (!matches) co_return client_error("源设备文档工作区已经变化，请重新发起同步");
  }
  DocumentCheckpointCommandRequest request;
  request.version_kind = 6;
  request.display_label = std::string(kSourceSyncLabel);
  request.change_summary = std::string(kSourceSyncSummary);
  request.request_cloud_upload = true;
  auto version = co_await upload_new_version(service, DocumentSessionIdentity{user_id, device_id}, project_id,
                                             std::move(request));
  if (!version) co_return std::move(version).error();
  co_return version->version_id;
}

CoreResult<void> apply_portal_state_change(const ApiDocumentService& service, const control::DocumentPortalChange& change) {
  {
    // The lock covers the whole load, change and save, so another holder of the project lock
    // cannot write in between and lose its update. It is released at the end of this block, before
    // the cache is evicted.
    auto lock = service.lock_project(change.user_id, change.project_id);
    VURU_TRY(metadata, service.load_local_metadata(change.user_id, change.project_id));
    if (metadata.server) {
      metadata.server->document_id = change.document_id;
      metadata.server->portal_enabled = change.portal_enabled;
      metadata.server->published_version_id = change.published_version_id;
      metadata.server->portal_revision = change.portal_revision;
      metadata.server->document_revision = change.document_revision;
    }
    metadata.local_document_id = change.document_id;
    metadata.local_portal_revision = change.portal_revision;
    // The service cannot make this device serve a version the user did not publish here: only the
    // current claim survives, and only when its object is on this device.
    std::optional<Uuid> kept;
    // With a claim on version A, an event for A keeps it if the file exists, while an event for B
    // or for no version clears it. An error from the file check counts as a missing file.
    if (change.published_version_id && metadata.local_published_version_id == change.published_version_id) {
      std::error_code ec;
      const auto path = service.version_file_path(change.user_id, change.project_id, *change.published_version_id);
      if (std::filesystem::exists(path, ec) && !ec) kept = change.published_version_id;
    }
    metadata.local_published_version_id = kept;
    if (auto saved = service.save_local_metadata(metadata); !saved) return saved;
  }
  // Reached only after a successful save; a failed load or save returns earlier and leaves the
  // cache as it was.
  service.evict_project_cache(change.user_id, change.project_id);
  return {};
}

CoreResult<void> apply_editor_change(const ApiDocumentService& service, const control::DocumentEditorChange& change) {
  auto lock = service.lock_project(change.user_id, change.project_id);
  VURU_TRY(metadata, service.load_local_metadata(change.user_id, change.project_id));
  // Without a stored record, one is started here so that the editor members have a place. Its
  // portal revision comes from the local copy, which apply_portal_state_change updates even when
  // there is no record.
  if (!metadata.server) {
    ProjectApiDocumentResponse started;
    started.project_id = change.project_id;
    started.available = true;
    started.status = 1;
    started.portal_revision = metadata.local_portal_revision;
    started.portal_enabled = true;
    metadata.server = std::move(started);
  }
  metadata.local_document_id = change.document_id;
  metadata.server->document_id = change.document_id;
  metadata.server->editor_device_id = change.editor_device_id;
  metadata.server->editor_revision = change.editor_revision;
  metadata.server->document_revision = change.document_revision;
  return service.save_local_metadata(metadata);
}

// The queue's capacity is read from options_, not from the moved-from parameter, so options_ must
// stay declared before sync_slots_. A limit of 0 becomes 1, which leaves room for one sync.
AgentDocumentService::AgentDocumentService(std::shared_ptr<ApiDocumentService> service,
                                           std::shared_ptr<sync::AsyncRwGate> gate,
                                           AgentDocumentOptions options)
    : service_(std::move(service)),
      gate_(std::move(gate)),
      options_(std::move(options)),
      sync_slots_(options_.max_concurrent_syncs == 0 ? 1 : options_.max_concurrent_syncs) {}

// The caller must keep the result in a local variable until its work is done, since dropping the
// guard gives up the shared hold. Without a gate the result is empty and the work goes ahead
// unguarded.
boost::asio::awaitable<std::optional<sync::AsyncRwGate::Guard>> AgentDocumentService::hold_gate() {
  if (!gate_) co_return std::nullopt;
  co_return co_await gate_->lock_shared();
}

boost::asio::awaitable<void> AgentDocumentService::evict_project_cache(const Uuid& user_id, const Uuid& project_id) {
  service_->evict_project_cache(user_id, project_id);
  co_return;
}

boost::asio::awaitable<CoreResult<bool>> AgentDocumentService::holds_active_master_key(const Uuid& user_id) {
  co_return service_->has_active_master_key(user_id);
}

// `change` is a reference used after a suspension, so the caller must keep the object alive until
// this coroutine finishes.
boost::asio::awaitable<CoreResult<void>> AgentDocumentService::apply_editor_changed(
    const control::DocumentEditorChange& change) {
  auto held = co_await hold_gate();
  co_return apply_editor_change(*service_, change);
}

boost::asio::awaitable<CoreResult<void>> AgentDocumentService::apply_portal_state_changed(
    const control::DocumentPortalChange& change) {
  auto held = co_await hold_gate();
  co_return apply_portal_state_change(*service_, change);
}

boost::asio::awaitable<CoreResult<Uuid>> AgentDocumentService::sync_to_requester(
    const control::DocumentSyncRequest& request) {
  const auto now_ms = [this] {
    return options_.now_ms ? options_.now_ms() : Timestamp::now_utc().unix_millis();
  };
  // An expiry of 0 means no limit. The bound is exclusive: a request expiring at 1000 is already
  // refused when the clock reads 1000.
  if (request.expires_at_ms != 0 && request.expires_at_ms <= now_ms()) {
    co_return client_error("文档同步请求已过期");
  }
  (void)co_await sync_slots_.send(0);
  // Built right after the send, so each later exit, including the second expiry failure, gives the
  // slot back.
  SyncSlot slot{sync_slots_};
  // The wait for a slot may outlast the request.
  if (request.expires_at_ms != 0 && request.expires_at_ms <= now_ms()) {
    co_return client_error("文档同步请求已过期");
  }
  // Taken after the slot, so a sync waiting its turn does not hold the gate. Both stay held
  // through the upload, and the gate is released first because locals are destroyed in reverse
  // order.
  auto held = co_await hold_gate();
  co_return co_await upload_source_sync_version(*service_, request.user_id, request.device_id, request.project_id,
                                                request.local_revision, request.workspace_hash);
}

}  // namespace vuru::core::api_document
