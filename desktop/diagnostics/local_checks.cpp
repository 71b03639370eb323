/*
 * Turns local state into report rows by appending to a vector the caller owns. The updater and
 * memory checks only classify a value handed to them, so those rows carry no measured duration.
 * The folder and workspace checks do real file work and time it with the steady clock. Workspace
 * access goes through a small view obtained from view_of, and a null view is itself a reportable
 * result. Problems become a row's status and code instead of an error passed back.
 */
#include "desktop/diagnostics/local_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "core/common/uuid_v7.hpp"
#include "core/diagnostics/report.hpp"
#include "platform/data_folder.hpp"

namespace vuru::desktop::diagnostics {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Forwards each call to the workspace without caching, so two calls may see different states. The
// shared pointer keeps the workspace alive as long as the view. It is dereferenced unchecked, so
// it must not be null; view_of ensures that.
class LiveWorkspaceView final : public WorkspaceView {
 public:
  explicit LiveWorkspaceView(std::shared_ptr<core::content_workspace::ContentWorkspace> workspace)
      : workspace_(std::move(workspace)) {}
  core::CoreResult<void> verify_integrity() const override { return workspace_->verify_integrity(); }
  core::CoreResult<core::content_workspace::ContentWorkspaceSize> root_fingerprint() const override {
    return workspace_->root_fingerprint();
  }
  std::uint64_t pending_cleanup_count() const override { return workspace_->status().pending_cleanup_count; }

 private:
  std::shared_ptr<core::content_workspace::ContentWorkspace> workspace_;
};

// O_EXCL makes creation fail when the name already exists, so an existing file is never opened or
// altered. The result of close counts too, because some file systems report a write error only
// there.
bool write_empty_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// Proves the folder writable by doing it: create the folder, create a uniquely named file, remove
// it. A truthy result from create_private_folder is an error, hence the inverted-looking test. The
// fresh id keeps two runs at once from colliding on one name.
bool probe_folder(const std::filesystem::path& folder) {
  if (platform::create_private_folder(folder)) return false;
  const auto id = core::new_uuid_v7();
  if (!id) return false;
  const auto probe = folder / (".diagnostic-" + id->to_string() + ".tmp");
  if (!write_empty_file(probe)) return false;
  std::error_code ec;
  // Both conditions matter: remove returns false with no error set when the file is already gone,
  // and that also fails the check.
  if (std::filesystem::remove(probe, ec) && !ec) return true;
  // One more try; the check has failed either way.
  std::filesystem::remove(probe, ec);
  return false;
}

}  // namespace

// Null stays null instead of being wrapped, which lets check_content_workspace report the absence
// as a row.
std::unique_ptr<WorkspaceView> view_of(std::shared_ptr<core::content_workspace::ContentWorkspace> workspace) {
  if (!workspace) return nullptr;
  return std::make_unique<LiveWorkspaceView>(std::move(workspace));
}

std::string error_code_or(const core::CoreError& error, std::string_view fallback) {
  const auto code = error.code();
  return std::string(code ? *code : fallback);
}

// The trouble case is a warning, not a failure. A state of "error" with neither code nor message
// still gives a full row, with UPDATE_STATE_ERROR and the default text.
void check_updater_runtime(const update::UpdateState& state, std::vector<DiagnosticCheck>& checks) {
  constexpr std::string_view id = "updater_runtime";
  constexpr std::string_view category = "update";
  constexpr std::string_view label = "应用更新";
  if (state.status != "error") {
    checks.push_back(DiagnosticCheck::passed(id, category, label, 0, state.message.value_or("应用更新服务已就绪")));
    return;
  }
  checks.push_back(DiagnosticCheck::warning(id, category, label, state.error_code.value_or("UPDATE_STATE_ERROR"),
                                            state.message.value_or("最近一次更新检查未完成")));
}

void check_application_data(const std::optional<std::filesystem::path>& folder, std::vector<DiagnosticCheck>& checks) {
  const auto start = std::chrono::steady_clock::now();
  // The && skips the probe when there is no folder, so the optional is never dereferenced empty.
  const bool is_writable = folder && probe_folder(*folder);
  const auto duration = core::diagnostics::elapsed_ms(start);
  constexpr std::string_view id = "application_data";
  constexpr std::string_view label = "应用数据目录";
  if (is_writable) {
    checks.push_back(DiagnosticCheck::passed(id, "data", label, duration, "应用数据目录可读写"));
    return;
  }
  checks.push_back(
      DiagnosticCheck::failed(id, "data", label, duration, "APPLICATION_DATA_UNAVAILABLE", "应用数据目录不可写"));
}

// The larger unit is tested first and the division drops the remainder: 1572864 bytes gives "1
// MiB", 1048575 gives "1023 KiB" and 1023 stays in bytes.
std::string workspace_size_text(std::uint64_t bytes) {
  if (bytes >= kMiB) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " 字节";
}

// Each failing step returns right after its row, which keeps the result to a single row. Integrity
// comes first, so the sizes are read only from a workspace whose structure passed.
void check_content_workspace(const WorkspaceView* workspace, std::vector<DiagnosticCheck>& checks) {
  const auto start = std::chrono::steady_clock::now();
  constexpr std::string_view id = "content_workspace";
  constexpr std::string_view label = "内容工作空间";
  if (workspace == nullptr) {
    checks.push_back(DiagnosticCheck::failed(id, "data", label, core::diagnostics::elapsed_ms(start),
                                             "CONTENT_WORKSPACE_UNAVAILABLE", "无法读取内容工作空间状态"));
    return;
  }
  if (auto verified = workspace->verify_integrity(); !verified) {
    checks.push_back(DiagnosticCheck::failed(id, "data", label, core::diagnostics::elapsed_ms(start),
                                             error_code_or(verified.error(), "CONTENT_WORKSPACE_INVALID"),
                                             "内容工作空间结构校验失败"));
    return;
  }
  auto size = workspace->root_fingerprint();
  if (!size) {
    checks.push_back(DiagnosticCheck::failed(id, "data", label, core::diagnostics::elapsed_ms(start),
                                             error_code_or(size.error(), "CONTENT_WORKSPACE_UNAVAILABLE"),
                                             "无法读取内容工作空间状态"));
    return;
  }
  // The pending count is a separate read made after the walk, so it need not match the same
  // instant as the file totals. A count above zero is only shown; the row still passes.
  std::string message = std::to_string(size->file_count) + " 个文件，共 " +
                        workspace_size_text(size->total_bytes) + "，待清理 " +
                        std::to_string(workspace->pending_cleanup_count()) + " 项";
  checks.push_back(DiagnosticCheck::passed(id, "data", label, core::diagnostics::elapsed_ms(start), std::move(message)));
}

void check_resource_usage(const ResourceUsageSnapshot& sample, std::vector<DiagnosticCheck>& checks) {
  constexpr std::string_view id = "resource_usage";
  constexpr std::string_view label = "应用内存";
  // Zero is tested before completeness, so a sample without a total is reported as unavailable
  // even if it is marked complete.
  if (sample.total_working_set_bytes == 0) {
    checks.push_back(DiagnosticCheck::warning(id, "runtime", label, "RESOURCE_USAGE_UNAVAILABLE",
                                              "暂时无法读取应用内存使用情况"));
  } else if (sample.complete) {
    // The total is cut to whole MiB: 524288000 bytes shows as 500.
    checks.push_back(DiagnosticCheck::passed(
        id, "runtime", label, 0,
        "应用总工作集 " + std::to_string(sample.total_working_set_bytes / kMiB) + " MiB，界面进程 " +
            std::to_string(sample.renderer_process_count) + " 个"));
  } else {
    checks.push_back(DiagnosticCheck::warning(id, "runtime", label, "RESOURCE_SAMPLE_PARTIAL",
                                              "应用内存采样完成，但有子进程在采样期间退出"));
  }
}

}  // namespace vuru::desktop::diagnostics
