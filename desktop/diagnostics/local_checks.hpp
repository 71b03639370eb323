#pragma once
// The diagnostics rows about state on this computer: the updater's last state, whether the
// application data folder can be written, whether the content workspace is intact and how much
// memory the client uses. Each appends exactly one row and never fails.

#include <filesystem>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/content_workspace/workspace.hpp"
#include "core/error/core_error.hpp"
#include "desktop/app_state/resource_usage.hpp"
#include "core/diagnostics/diagnostic_check.hpp"
#include "desktop/update/update_state.hpp"

namespace vuru::desktop::diagnostics {

using core::diagnostics::DiagnosticCheck;
using core::diagnostics::DiagnosticCheckStatus;

// What the workspace row reads of the content workspace.
class WorkspaceView {
 public:
  virtual ~WorkspaceView() = default;
  virtual core::CoreResult<void> verify_integrity() const = 0;
  virtual core::CoreResult<core::content_workspace::ContentWorkspaceSize> root_fingerprint() const = 0;
  virtual std::uint64_t pending_cleanup_count() const = 0;
};

// The view of a live workspace; none when `workspace` is null (no workspace is open).
std::unique_ptr<WorkspaceView> view_of(std::shared_ptr<core::content_workspace::ContentWorkspace> workspace);

// `updater_runtime`: passed with the state's message unless the state is "error".
void check_updater_runtime(const update::UpdateState& state, std::vector<DiagnosticCheck>& checks);
// `application_data`: creates `folder`, writes and removes ".diagnostic-<uuid v7>.tmp" in it.
// Without a folder (no data folder known) the row fails.
void check_application_data(const std::optional<std::filesystem::path>& folder, std::vector<DiagnosticCheck>& checks);
// `content_workspace`: integrity, then the file walk, then the pending clean-up count. Without a
// workspace the row fails as an unreadable one.
void check_content_workspace(const WorkspaceView* workspace, std::vector<DiagnosticCheck>& checks);
// The workspace's size in the row: whole MiB from 1 MiB up, whole KiB from 1 KiB, else bytes
// ("12 MiB", "340 KiB", "0 字节"), each rounded down.
std::string workspace_size_text(std::uint64_t bytes);
// `resource_usage` over the sample the run chose.
void check_resource_usage(const ResourceUsageSnapshot& sample, std::vector<DiagnosticCheck>& checks);

// The row code of a core error: its own code where its kind has one, else `fallback`.
std::string error_code_or(const core::CoreError& error, std::string_view fallback);

}  // namespace vuru::desktop::diagnostics
