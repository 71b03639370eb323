/*
 * Publishes in four stages: claim, report, request, record. The claim writes the version as the
 * locally published one and remembers the previous one; a failure between the saved claim and the
 * service's answer puts that back. After the answer, errors are returned without a rollback,
 * because the service has already published. The project lock is taken in short scopes with no
 * suspension inside, so each scope loads the metadata afresh. The closing warm-up only logs its
 * failures and leaves the publish result alone.
 */
#include "core/api_document/portal_publish.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <variant>

#include "core/api_document/errors.hpp"
#include "core/common/blocking_pool.hpp"
#include "core/common/text.hpp"
#include "core/common/thread_name.hpp"
#include "core/common/utf8.hpp"
#include "core/log/log.hpp"

namespace vuru::core::api_document {
namespace {

// Snapshot warm-ups decrypt and render synchronously; they run here, off the run time.
BlockingPool& warm_up_pool() {
  // Built on the first call and shared by all later warm-ups.
  static BlockingPool pool{1, "vuru-publish"};
  return pool;
}

// Carries the text of a caught exception out of the worker, so the caller can tell it from an
// ordinary error that the preparation returned.
struct WarmUpAbnormal {
  std::string error;
};

// Puts `previous` back as the local published version and saves; nothing else changes.
CoreResult<void> restore_claim(const ApiDocumentService& service, const Uuid& user_id, const Uuid& project_id,
                               const std::optional<Uuid>& previous) {
  // Held over both load and save, so no other holder of this lock can change the record in
  // between. The project name that the claim wrote into the version stays.
  auto lock = service.lock_project(user_id, project_id);
  VURU_TRY(metadata, service.load_local_metadata(user_id, project_id));
  metadata.local_published_version_id = previous;
  return service.save_local_metadata(metadata);
}

// The rollback after the service did not publish: restore, report again (its failure only
// logged), then end with `failure`, or with the restore's own error.
boost::asio::awaitable<CoreError> roll_back(const ApiDocumentService& service, const DocumentSessionIdentity& identity,
                                            const Uuid& project_id, const std::optional<Uuid>& previous,
                                            CoreError failure) {
  if (auto restored = restore_claim(service, identity.user_id, project_id, previous); !restored) {
    co_return std::move(restored).error();
  }
  // Sent only once the restore is saved; when the restore fails, no second report goes out.
  co_await report_device_state_or_warn(service, identity, project_id, "Portal 发布失败后，本地发布状态回滚上报未完成");
  co_return failure;
}

}  // namespace

boost::asio::awaitable<void> refresh_local_portal(std::shared_ptr<const ApiDocumentService> service, Uuid user_id,
                                                  Uuid project_id, Uuid document_id, Uuid version_id,
                                                  std::uint64_t portal_revision, PortalRenderer renderer) {
  using Outcome = std::variant<CoreResult<void>, WarmUpAbnormal>;
  // A named local: g++ 12 destroys a lambda temporary inside a co_await expression twice.
  std::function<Outcome()> warm_up = [=, renderer = std::move(renderer)]() -> Outcome {
    try {
      auto snapshot = prepare_portal_snapshot(*service, user_id, project_id, document_id, version_id, portal_revision,
                                              renderer);
      // The snapshot pointer is dropped here: preparing it has already handed it to the service's
      // cache, so only success or the error travels back.
      return snapshot ? CoreResult<void>{} : CoreResult<void>{std::move(snapshot).error()};
    } catch (const std::exception& e) {
      return WarmUpAbnormal{e.what()};
    }
  };
  // None: the warm-up threw something other than a std::exception.
  auto received = co_await warm_up_pool().run<Outcome>(std::move(warm_up));
  const std::string project = project_id.to_string();
  const std::string version = version_id.to_string();
  // The empty case is tested first, since the second test reads through the optional.
  if (!received || std::holds_alternative<WarmUpAbnormal>(*received)) {
    const std::string error = received ? std::get<WarmUpAbnormal>(*received).error : std::string("unknown exception");
    log::warn(kDocumentLogTarget, "Portal 快照预热任务异常终止",
              {{"error", error}, {"project_id", project}, {"version_id", version}});
    co_return;
  }
  // The other alternative has returned above, so this get cannot throw.
  const auto& warmed = std::get<CoreResult<void>>(*received);
  if (!warmed) {
    log::warn(kDocumentLogTarget, "Portal 已发布，但本机快照预热未完成",
              {{"code", std::string(warmed.error().code().value_or(""))}, {"project_id", project}, {"version_id", version}});
  }
}

boost::asio::awaitable<CoreResult<DocumentProjectOverview>> publish_local_version(
    std::shared_ptr<const ApiDocumentService> service, DocumentSessionIdentity identity, Uuid project_id,
    Uuid version_id, PortalRenderer renderer) {
  // Refers to the coroutine's own parameter, which lives in its frame and stays valid across each
  // co_await.
  const Uuid& user = identity.user_id;
  auto project = co_await portal_identity(*service, project_id);
  if (!project) co_return std::move(project).error();
  if (project->id != project_id) {
    co_return error_with_code("API_DOCUMENT_PROJECT_IDENTITY_MISMATCH", "项目身份与当前文档不一致");
  }
  // An owned copy of the trimmed view; this text goes into the metadata and is what the length
  // check counts.
  const std::string name(trim_unicode_whitespace(project->name));
  if (name.empty()) {
    co_return error_with_code("API_DOCUMENT_PROJECT_NAME_UNAVAILABLE", "项目名称不可用，暂时无法发布文档 Portal");
  }
  // Counts Unicode scalar values, not bytes: 128 Chinese characters of three UTF-8 bytes each take
  // 384 bytes and pass, while 129 ASCII letters are refused.
  if (count_scalar_values(name) > kPortalNameMaxCharacters) {
    co_return error_with_code("API_DOCUMENT_PROJECT_NAME_INVALID", "项目名称超过文档 Portal 支持的长度");
  }

  // Lives outside the lock scope because every later rollback needs it. It stays empty when
  // nothing was published before, and restoring it then clears the claim.
  std::optional<Uuid> previous;
  {
    auto lock = service->lock_project(user, project_id);
    auto metadata = service->load_local_metadata(user, project_id);
    if (!metadata) co_return std::move(metadata).error();
    auto entry = std::ranges::find_if(metadata->versions,
                                      [&](const DocumentLocalVersion& v) { return v.version_id == version_id; });
    if (entry == metadata->versions.end()) co_return client_error("发布版本不在当前设备本地不可变版本中");
    // Changes only the loaded copy; a return before the save below leaves the stored record as it
    // was. The name is part of the snapshot key and is the first choice for the page title.
    entry->project_name_snapshot = name;
    std::error_code ec;
    // The error_code overload does not throw; a failed check is treated like a missing file.
    if (!std::filesystem::exists(service->version_file_path(user, project_id, version_id), ec) || ec) {
      co_return client_error("发布版本的本地加密对象不存在");
    }
    if (!entry->document_keyring_version) co_return client_error("发布版本缺少文档加密密钥版本");
    // Must be read before the next line overwrites it.
    previous = metadata->local_published_version_id;
    metadata->local_published_version_id = version_id;
    if (auto saved = service->save_local_metadata(*metadata); !saved) co_return std::move(saved).error();
  }

  if (auto reported = co_await report_device_state(*service, identity, project_id); !reported) {
    // Unlike roll_back, this path restores the metadata without sending another report.
    if (auto restored = restore_claim(*service, user, project_id, previous); !restored) {
      co_return std::move(restored).error();
    }
    co_return std::move(reported).error();
  }

  // A failure before the service published leaves nothing claimed that it did not publish.
  auto record = co_await get_project_document(*service, project_id);
  if (!record) co_return co_await roll_back(*service, identity, project_id, previous, std::move(record).error());
  if (!record->document_revision) {
    co_return co_await roll_back(*service, identity, project_id, previous, client_error("文档 Revision 不可用"));
  }
  if (!record->editor_revision) {
    co_return co_await roll_back(*service, identity, project_id, previous, client_error("编辑权 Revision 不可用"));
  }
  // Both revisions and the published version come from the record just fetched, so the request
  // states what the service held at that moment.
  const DocumentPublishBody body{*record->document_revision, *record->editor_revision, record->published_version_id};
  auto published = co_await publish(*service, project_id, version_id, body);
  if (!published) co_return co_await roll_back(*service, identity, project_id, previous, std::move(published).error());

  {
    auto lock = service->lock_project(user, project_id);
    // Loaded again because the lock was free during the network calls; saving the earlier copy
    // could undo changes made meanwhile.
    auto metadata = service->load_local_metadata(user, project_id);
    if (!metadata) co_return std::move(metadata).error();
    // The revision, version and document id stored here are the three values a portal request must
    // match before a snapshot is prepared.
    metadata->local_portal_revision = published->portal_revision;
    metadata->server = *published;
    metadata->local_published_version_id = version_id;
    metadata->local_document_id = published->document_id;
    if (auto saved = service->save_local_metadata(*metadata); !saved) co_return std::move(saved).error();
  }
  // Comes before the warm-up, so that the new snapshot is not evicted together with the old ones.
  service->evict_project_cache(user, project_id);
  // Without a document id or portal revision there is no state to prepare a snapshot for; the
  // publish still counts as done.
  if (published->document_id && published->portal_revision) {
    co_await refresh_local_portal(service, user, project_id, *published->document_id, version_id,
                                  *published->portal_revision, std::move(renderer));
  }
  co_await report_device_state_or_warn(*service, identity, project_id, "Portal 已发布，但最终设备文档状态上报未完成");
  co_return co_await record_server_document_state(*service, identity, project_id, std::move(published).value());
}

}  // namespace vuru::core::api_document
