#pragma once
// The four files of the content workspace: the pointer file in the app-data folder, the workspace
// manifest in the root, one account manifest per account directory and one project manifest per
// project directory. Read strictly (unknown members skipped, a repeated or missing required member
// refused), written pretty-printed in member order. Timestamps are kept as the texts written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::content_workspace {

struct PendingMigration {
  std::string source_path;
  std::string target_path;
  std::string started_at;

  static constexpr std::string_view json_name = "PendingMigration";
  static constexpr auto json_fields = json::fields(json::field("source_path", &PendingMigration::source_path),
                                                   json::field("target_path", &PendingMigration::target_path),
                                                   json::field("started_at", &PendingMigration::started_at));
};

struct WorkspacePointer {
  std::uint32_t pointer_version = 1;
  Uuid workspace_id;
  std::string current_path;
  std::string environment_id;
  std::string updated_at;
  std::optional<PendingMigration> pending_migration;

  static constexpr std::string_view json_name = "WorkspacePointer";
  static constexpr auto json_fields = json::fields(
      json::field("pointer_version", &WorkspacePointer::pointer_version),
      json::field("workspace_id", &WorkspacePointer::workspace_id),
      json::field("current_path", &WorkspacePointer::current_path),
      json::field("environment_id", &WorkspacePointer::environment_id),
      json::field("updated_at", &WorkspacePointer::updated_at),
      json::field("pending_migration", &WorkspacePointer::pending_migration));
};

struct PendingCleanupEntry {
  std::string relative_path;
  std::string created_at;

  static constexpr std::string_view json_name = "PendingCleanupEntry";
  static constexpr auto json_fields = json::fields(json::field("relative_path", &PendingCleanupEntry::relative_path),
                                                   json::field("created_at", &PendingCleanupEntry::created_at));
};

struct WorkspaceManifest {
  std::uint32_t manifest_version = 1;
  Uuid workspace_id;
  std::string environment_id;
  std::string created_at;
  std::string updated_at;
  std::vector<PendingCleanupEntry> pending_cleanup;

  static constexpr std::string_view json_name = "WorkspaceManifest";
  static constexpr auto json_fields = json::fields(
      json::field("manifest_version", &WorkspaceManifest::manifest_version),
      json::field("workspace_id", &WorkspaceManifest::workspace_id),
      json::field("environment_id", &WorkspaceManifest::environment_id),
      json::field("created_at", &WorkspaceManifest::created_at),
      json::field("updated_at", &WorkspaceManifest::updated_at),
      json::field("pending_cleanup", &WorkspaceManifest::pending_cleanup, json::default_when_missing));
};

struct AccountProjectEntry {
  Uuid project_id;
  std::string slug;
  std::string relative_path;
  std::string created_at;
  std::string updated_at;

  static constexpr std::string_view json_name = "AccountProjectEntry";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &AccountProjectEntry::project_id), json::field("slug", &AccountProjectEntry::slug),
      json::field("relative_path", &AccountProjectEntry::relative_path),
      json::field("created_at", &AccountProjectEntry::created_at),
      json::field("updated_at", &AccountProjectEntry::updated_at));
};

// Member name (project id text) -> entry, written in ascending byte order of the names; of a name
// given twice the last value counts.
using AccountProjects = std::map<std::string, AccountProjectEntry>;

struct AccountProjectsCodec {
  static Result<void, json::Error> read(json::Source& src, AccountProjects& out);
  static Result<void, json::Error> write(json::Sink& sink, const AccountProjects& projects);
};

struct AccountManifest {
  std::uint32_t manifest_version = 1;
  Uuid user_id;
  std::string created_at;
  std::string updated_at;
  AccountProjects projects;

  static constexpr std::string_view json_name = "AccountManifest";
  static constexpr auto json_fields = json::fields(
      json::field("manifest_version", &AccountManifest::manifest_version),
      json::field("user_id", &AccountManifest::user_id), json::field("created_at", &AccountManifest::created_at),
      json::field("updated_at", &AccountManifest::updated_at),
      json::custom_field<AccountProjectsCodec>("projects", &AccountManifest::projects, json::default_when_missing));
};

struct ProjectManifest {
  std::uint32_t manifest_version = 1;
  Uuid project_id;
  std::string slug;
  std::string created_at;
  std::string updated_at;

  static constexpr std::string_view json_name = "ProjectManifest";
  static constexpr auto json_fields = json::fields(
      json::field("manifest_version", &ProjectManifest::manifest_version),
      json::field("project_id", &ProjectManifest::project_id), json::field("slug", &ProjectManifest::slug),
      json::field("created_at", &ProjectManifest::created_at), json::field("updated_at", &ProjectManifest::updated_at));
};

}  // namespace vuru::core::content_workspace
