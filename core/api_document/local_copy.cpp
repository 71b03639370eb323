/*
 * Decides whether a project's files on this device can go, removes them, and checks them against
 * their record. The clean-up reruns the preflight, drops cached snapshots and then resets the
 * directory, while the account purge collects legacy key ids from the files, deletes those keys
 * and removes the directories last. Verification walks the account's project directories in a
 * fixed order, decrypts the workspace and each version, and adds to one shared set of counts until
 * the first failure.
 */
#include "core/api_document/local_copy.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <system_error>

#include "core/api_document/errors.hpp"
#include "core/api_document/files.hpp"
#include "core/api_document/model.hpp"
#include "core/api_document/package.hpp"
#include "core/common/saturating.hpp"
#include "core/common/sha256.hpp"
#include "core/json/json.hpp"

namespace vuru::core::api_document {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyKeyService = "com.vexlin.vuru";

enum class FilePresence { missing, present, unreadable };

// Looks at the path itself, not at what a link points to, so a dangling link is present. A missing
// file can show up as an error code or as a `not_found` type, depending on the platform's library,
// and both give `missing`; other errors give `unreadable`.
FilePresence presence_of(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? FilePresence::missing : FilePresence::unreadable;
  return status.type() == fs::file_type::not_found ? FilePresence::missing : FilePresence::present;
}

// The digest the package's envelope records for its plaintext, when it reads as a package.
std::optional<std::string> recorded_plaintext_digest(std::string_view package) {
  // The digest is read from the envelope without decrypting, so the comparison needs no key. A
  // package that does not parse, or whose digest is not a string, gives no value, which the
  // preflight treats as a mismatch.
  boost::system::error_code ec;
  auto value = boost::json::parse(package, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* digest = value.as_object().if_contains("plaintext_sha256");
  if (digest == nullptr || !digest->is_string()) return std::nullopt;
  return std::string(digest->as_string());
}

std::string version_message(std::string_view pattern_head, const std::string& id, std::string_view tail) {
  return std::string(pattern_head) + id + std::string(tail);
}

}  // namespace

// The verdict is built in three steps: the record's dirty flag and head version, then the
// workspace file's digest, then the published version. The sizes are filled in first, so a
// returned view carries them whatever the verdict.
CoreResult<DocumentLocalCopyCleanupPreflightView> local_copy_cleanup_preflight(const ApiDocumentService& service,
                                                                               const Uuid& user_id,
                                                                               const Uuid& project_id) {
  DocumentLocalCopyCleanupPreflightView view;
  view.project_id = project_id;
  VURU_TRY(size, service.workspace().project_documents_fingerprint(user_id, project_id));
  view.file_count = size.file_count;
  view.total_bytes = size.total_bytes;
  const fs::path directory = service.project_directory(user_id, project_id);
  const fs::path metadata_path = directory / kMetadataFileName;
  switch (presence_of(metadata_path)) {
    case FilePresence::missing:
      view.can_cleanup = true;
      view.message = "当前项目没有需要保留的本机文档副本";
      return view;
    case FilePresence::unreadable:
      // A record this device cannot look at may describe changes that exist only here.
      return client_error("本机文档元数据无法读取，不能确认本机副本是否可以清理");
    case FilePresence::present:
      break;
  }
  VURU_TRY(metadata, service.load_local_metadata(user_id, project_id));

  bool synchronised = false;
  if (!metadata.dirty) {
    // A clean record with no head version has no version waiting for the cloud. With a head, it
    // must be listed in `versions` and be marked `cloud_available`; a head id that matches no
    // entry counts as unsynchronised.
    if (!metadata.local_head_version_id) {
      synchronised = true;
    } else {
      auto head = std::ranges::find_if(metadata.versions, [&](const DocumentLocalVersion& v) {
        return v.version_id == *metadata.local_head_version_id;
      });
      synchronised = head != metadata.versions.end() && head->cloud_available;
    }
  }
  // A workspace whose own digest differs from the record holds a save the record never saw.
  if (synchronised) {
    const fs::path workspace_path = directory / kWorkspaceFileName;
    const auto presence = presence_of(workspace_path);
    // An unreadable workspace counts as unsynchronised, while a missing one leaves the record's
    // verdict standing. If the file is present but reading it fails, the whole preflight fails
    // with that error.
    if (presence == FilePresence::unreadable) {
      synchronised = false;
    } else if (presence == FilePresence::present) {
      auto bytes = read_file(workspace_path);
      if (!bytes) return std::move(bytes).error();
      const auto digest = recorded_plaintext_digest(*bytes);
      if (!digest || digest != metadata.workspace_plaintext_hash) synchronised = false;
    }
  }

  const bool published = metadata.local_published_version_id.has_value();
  // Unsynchronised changes are reported ahead of a published version. A project with both gets
  // DOCUMENT_LOCAL_COPY_UNSYNCED, with `has_local_published_version` still set so the caller sees
  // the second obstacle.
  if (!synchronised) {
    view.reason_code = "DOCUMENT_LOCAL_COPY_UNSYNCED";
    view.message = "项目存在未同步的本机文档修改，请先完成加密同步";
    view.has_unsynchronized_changes = true;
    view.has_local_published_version = published;
  } else if (published) {
    view.reason_code = "DOCUMENT_LOCAL_PORTAL_VERSION_ACTIVE";
    view.message = "当前设备仍持有 Portal 正式发布版本，不能清理本机副本";
    view.has_local_published_version = true;
  } else {
    view.can_cleanup = true;
    view.message = "本机文档已具备安全清理条件";
  }
  return view;
}

CoreResult<content_workspace::ProjectDirectoryCleanup> cleanup_local_copy(const ApiDocumentService& service,
                                                                          const Uuid& user_id, const Uuid& project_id,
                                                                          std::string_view project_slug) {
  VURU_TRY(preflight, local_copy_cleanup_preflight(service, user_id, project_id));
  if (!preflight.can_cleanup) {
    return error_with_code(preflight.reason_code.value_or("DOCUMENT_LOCAL_COPY_CLEANUP_BLOCKED"), preflight.message);
  }
  // The directory is moved and deleted next: a link put in its place is refused, never followed.
  std::error_code ec;
  const auto status = fs::symlink_status(service.workspace().project_documents_directory(user_id, project_id), ec);
  if (!ec && fs::is_symlink(status)) {
    return CoreError::content_workspace("CONTENT_WORKSPACE_REPARSE_POINT_REJECTED", "内容工作空间中存在符号链接");
  }
  service.evict_project_cache(user_id, project_id);
  return service.workspace().reset_project_local_copy(user_id, project_id, project_slug);
}

// Walks the tree depth first and adds to the caller's set, so an id used by many files appears
// once. A directory that cannot be opened fails the scan, whereas a file that cannot be used is
// skipped.
CoreResult<void> collect_legacy_key_ids(const fs::path& directory, std::set<Uuid>& keys) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return CoreError{IoError{ec, "无法读取目录 " + directory.string() + "：" + ec.message()}};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return CoreError{IoError{ec, "无法读取目录 " + directory.string() + "：" + ec.message()}};
    const auto status = it->symlink_status(ec);
    if (ec) return CoreError{IoError{ec, "无法读取 " + it->path().string() + "：" + ec.message()}};
    // Skipping links keeps the scan below the starting directory and stops a link to a parent from
    // causing endless recursion.
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto r = collect_legacy_key_ids(it->path(), keys); !r) return r;
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const auto size = it->file_size(ec);
    // The size is checked before the read, which keeps an oversized file from being loaded whole:
    // the limit of 73,400,320 bytes is 70 MiB, and a file of exactly that size is still read.
    if (ec || size > kMaxLegacyScanBytes) continue;
    auto bytes = read_file(it->path());
    if (!bytes) continue;
    boost::system::error_code parse_error;
    auto value = boost::json::parse(*bytes, parse_error);
    if (parse_error || !value.is_object()) continue;
    const auto& object = value.as_object();
    const auto* version = object.if_contains("package_version");
    const auto* key_id = object.if_contains("key_id");
    // Boost.JSON parses a plain 1 as a signed integer. The type test comes first so that a string,
    // or a double such as 1.0, is skipped rather than converted.
    if (version == nullptr || !(version->is_uint64() || version->is_int64()) || version->to_number<std::int64_t>() != 1) {
      continue;
    }
    if (key_id == nullptr || !key_id->is_string()) continue;
    auto parsed = Uuid::parse(std::string_view(key_id->as_string()));
    if (parsed && !parsed->is_nil()) keys.insert(*parsed);
  }
  return {};
}

CoreResult<void> purge_account_local_data(const ApiDocumentService& service, const Uuid& user_id) {
  if (user_id.is_nil()) return client_error("文档本地数据清理账号 ID 无效");
  service.evict_account_cache(user_id);
  std::set<Uuid> keys;
  // The key ids come from the files, so both directories must be scanned before anything is
  // removed. A directory that is not there is passed over.
  for (const auto& directory : {service.workspace().account_directory(user_id), service.workspace().account_data_directory(user_id)}) {
    if (presence_of(directory) != FilePresence::present) continue;
    if (auto r = collect_legacy_key_ids(directory, keys); !r) return r;
  }
  if (service.legacy_key_store()) {
    for (const auto& key : keys) {
      auto removed = service.legacy_key_store()->remove(kLegacyKeyService, legacy_key_entry_name(user_id, key));
      // Stopping here leaves the directories in place, so a later run can still find the ids of
      // the keys that remain.
      if (!removed) return CoreError::secure_storage(removed.error().text());
    }
  }
  return service.workspace().remove_account_data(user_id);
}

CoreResult<content_workspace::ProjectDirectoryCleanup> purge_deleted_project(const ApiDocumentService& service,
                                                                             const Uuid& user_id,
                                                                             const Uuid& project_id) {
  service.evict_project_cache(user_id, project_id);
  return service.workspace().remove_project_directory(user_id, project_id);
}

// Checks the record first, then the workspace, then each version, and returns at the first
// failure. `counts` keeps what was added up to that point, so after an error it holds partial
// sums.
CoreResult<void> verify_project_documents(const ApiDocumentService& service, const Uuid& user_id,
                                          const Uuid& project_id, const fs::path& directory,
                                          LocalDocumentVerification& counts) {
  // Counted before the record is looked for, so a directory with no record still adds one. The
  // sums saturate at the largest value instead of wrapping to zero.
  counts.project_directories = saturating_add(counts.project_directories, std::uint64_t{1});
  const fs::path metadata_path = directory / kMetadataFileName;
  if (presence_of(metadata_path) != FilePresence::present) return {};
  VURU_TRY(text, read_file(metadata_path));
  VURU_TRY(metadata, parse_metadata(text));
  if ((metadata.schema_version != 1 && metadata.schema_version != 2) || metadata.user_id != user_id ||
      metadata.project_id != project_id) {
    return client_error("本地文档元数据与账号或项目绑定不一致");
  }
  const fs::path workspace_path = directory / kWorkspaceFileName;
  if (presence_of(workspace_path) == FilePresence::present) {
    VURU_TRY(bytes, read_file(workspace_path));
    counts.bytes_read = saturating_add(counts.bytes_read, static_cast<std::uint64_t>(bytes.size()));
    VURU_TRY(plaintext, service.decrypt_package(user_id, project_id, kWorkspaceObjectName, bytes));
    auto parsed = json::parse_value(plaintext);
    if (!parsed) return CoreError{std::move(parsed).error()};
    if (auto valid = validate_workspace(project_id, *parsed); !valid) return valid;
    // A digest other than the recorded one is a save stopped between the file and its record: the
    // package decrypted and validated, and the load reads it as unsynchronised content, so it is
    // as sound here.
    counts.workspaces_verified = saturating_add(counts.workspaces_verified, std::uint64_t{1});
  }
  for (const auto& version : metadata.versions) {
    const std::string id = version.version_id.to_string();
    auto bytes = read_file(directory / version_object_relative_path(version.version_id));
    if (!bytes) {
      if (is_not_found(bytes.error())) return client_error_owned(version_message("本地文档版本 ", id, " 的加密对象不存在"));
      return std::move(bytes).error();
    }
    counts.bytes_read = saturating_add(counts.bytes_read, static_cast<std::uint64_t>(bytes->size()));
    // The ciphertext digest is compared before decrypting, so damage to the file is told apart
    // from a key or package failure. The second digest, over the plaintext, ties the decrypted
    // content to the record.
    if (sha256_hex(*bytes) != version.encrypted_object_hash) {
      return client_error_owned(version_message("本地文档版本 ", id, " 的密文摘要校验失败"));
    }
    VURU_TRY(plaintext, service.decrypt_package(user_id, project_id, "version:" + id, *bytes));
    if (sha256_hex(plaintext) != version.version_content_hash) {
      return client_error_owned(version_message("本地文档版本 ", id, " 的正文摘要校验失败"));
    }
    auto parsed = json::parse_value(plaintext);
    if (!parsed) return CoreError{std::move(parsed).error()};
    if (auto valid = validate_workspace(project_id, *parsed); !valid) return valid;
    counts.versions_verified = saturating_add(counts.versions_verified, std::uint64_t{1});
  }
  return {};
}

}  // namespace vuru::core::api_document

namespace vuru::core::api_document {

CoreResult<LocalDocumentVerification> verify_documents_at(const ApiDocumentService& service, const Uuid& user_id,
                                                          const fs::path& root) {
  VURU_TRY(bindings, content_workspace::scan_account_bindings(root));
  // In project order, so that the first failure is the same on every run.
  std::vector<std::pair<Uuid, fs::path>> projects;
  for (const auto& [key, directory] : bindings) {
    if (key.account_id == user_id) projects.emplace_back(key.project_id, directory);
  }
  std::sort(projects.begin(), projects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  LocalDocumentVerification counts;
  for (const auto& [project_id, directory] : projects) {
    // One set of counts runs through all the projects; on failure only the error is returned and
    // the partial sums are dropped.
    if (auto checked = verify_project_documents(service, user_id, project_id, directory, counts); !checked) {
      return std::move(checked).error();
    }
  }
  return counts;
}

CoreResult<LocalDocumentVerification> verify_workspace_documents(const ApiDocumentService& service,
                                                                 const Uuid& user_id) {
  return verify_documents_at(service, user_id, service.workspace().root());
}

}  // namespace vuru::core::api_document
