#pragma once
// The local copy of a project's documents: whether it may be thrown away without losing anything
// that exists only here (failing closed: a record or workspace this device cannot read counts
// against the clean-up), the clean-up itself, the purge of an account's local document data
// with its legacy keys, and the verification of a project's files against their record.
//
// All synchronous file work; the callers run it on a blocking thread and hold the exclusive side
// of the document gate around clean-ups and purges.

#include <filesystem>
#include <set>

#include "core/api_document/rest_bodies.hpp"
#include "core/api_document/service.hpp"

namespace vuru::core::api_document {

inline constexpr std::uintmax_t kMaxLegacyScanBytes = 73'400'320;

// What a verification looked at and passed.
struct LocalDocumentVerification {
  std::uint64_t project_directories = 0;
  std::uint64_t workspaces_verified = 0;
  std::uint64_t versions_verified = 0;
  std::uint64_t bytes_read = 0;
};

CoreResult<DocumentLocalCopyCleanupPreflightView> local_copy_cleanup_preflight(const ApiDocumentService& service,
                                                                               const Uuid& user_id,
                                                                               const Uuid& project_id);
// Repeats the preflight and refuses with its reason code and message when it does not allow it.
CoreResult<content_workspace::ProjectDirectoryCleanup> cleanup_local_copy(const ApiDocumentService& service,
                                                                          const Uuid& user_id, const Uuid& project_id,
                                                                          std::string_view project_slug);
// The legacy package key ids of every file below `directory` (links not followed, files over
// kMaxLegacyScanBytes and unreadable or non-JSON files skipped).
CoreResult<void> collect_legacy_key_ids(const std::filesystem::path& directory, std::set<Uuid>& keys);
// Evicts the account's snapshots, deletes its legacy keys, then its directories.
CoreResult<void> purge_account_local_data(const ApiDocumentService& service, const Uuid& user_id);
// Evicts the project's snapshots and removes its directory.
CoreResult<content_workspace::ProjectDirectoryCleanup> purge_deleted_project(const ApiDocumentService& service,
                                                                             const Uuid& user_id,
                                                                             const Uuid& project_id);

// Checks one project directory `directory` of the account: its record's binding, its workspace
// and every version file against their digests; adds to `counts`. Reads only.
CoreResult<void> verify_project_documents(const ApiDocumentService& service, const Uuid& user_id,
                                          const Uuid& project_id, const std::filesystem::path& directory,
                                          LocalDocumentVerification& counts);

}  // namespace vuru::core::api_document
