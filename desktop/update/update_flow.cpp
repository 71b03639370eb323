#include "desktop/update/update_flow.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/log/log.hpp"
#include "core/project_tree/cache.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/app/restart.hpp"
#include "core/auth/auth_manager.hpp"
#include "desktop/lifecycle/agent_host.hpp"
#include "desktop/resource_monitor/resource_monitor.hpp"
#include "desktop/update/release_version.hpp"

namespace vuru::desktop::update {
namespace {

namespace asio = boost::asio;
using core::log::kDesktopTarget;

UpdateState fresh_state(std::string status, std::string message) {
  UpdateState state = UpdateState::initial();
  state.status = std::move(status);
  state.message = std::move(message);
  return state;
}

UpdateState up_to_date_state() { return fresh_state("up_to_date", "当前已是最新版本"); }

constexpr std::string_view kNotConfiguredStatus = "not_configured";
// The install was refused before anything was downloaded: the program file belongs to the package
// manager (or to a folder this user cannot write).
constexpr std::string_view kPackageManagedCode = "UPDATE_PACKAGE_MANAGED";

// A build without an update source: not a failure, there is simply nothing to check. Logged once
// per run, when the slot first reaches the state.
UpdateState not_configured_state(UpdateStateSlot& slot) {
  if (slot.current().status != kNotConfiguredStatus) {
    core::log::info(kDesktopTarget, "此版本未配置更新源，不检查客户端更新");
  }
  return fresh_state(std::string(kNotConfiguredStatus), "此版本未配置更新源，无法检查更新");
}

UpdateState release_state(std::string status, std::string message, const OfferedRelease& release,
                          std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  UpdateState state = fresh_state(std::move(status), std::move(message));
  state.available_version = release.version;
  state.notes = release.notes;
  state.downloaded_bytes = downloaded;
  state.total_bytes = total;
  return state;
}

core::CommandError fail(UpdateStateSlot& slot, std::string_view log_message, std::string_view error,
                        std::string_view code, std::string_view message,
                        core::log::Level level = core::log::Level::warn) {
  core::log::event(level, kDesktopTarget, log_message, {{"error", std::string(error)}});
  return record_update_error(slot, code, message, true);
}

// The byte counter and the throttle of the downloading states; shared with the HTTP client's
// thread, which calls on_chunk.
class ProgressPublisher {
 public:
  ProgressPublisher(UpdateStateSlot& slot, OfferedRelease release) : slot_(slot), release_(std::move(release)) {}

  void on_chunk(std::size_t chunk_bytes, std::optional<std::uint64_t> total_bytes) {
    std::uint64_t previous = downloaded_.load();
    std::uint64_t next = 0;
    do {
      next = previous > std::numeric_limits<std::uint64_t>::max() - chunk_bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                               : previous + chunk_bytes;
    } while (!downloaded_.compare_exchange_weak(previous, next));
    std::lock_guard lock{publish_mutex_};
    const auto now = std::chrono::steady_clock::now();
    if (last_published_ && now - *last_published_ < kProgressInterval) return;
    last_published_ = now;
    slot_.set(release_state("downloading", "正在下载更新", release_, next, total_bytes));
  }

  std::uint64_t downloaded() const { return downloaded_.load(); }

 private:
  UpdateStateSlot& slot_;
  OfferedRelease release_;
  std::atomic<std::uint64_t> downloaded_{0};
  std::mutex publish_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_published_;
};

// After a failed install or agent stop: local routing follows the current tree again.
asio::awaitable<void> reconcile_routing(const InstallContext& context) {
  std::optional<core::project_tree::ProjectTree> tree;
  auto handles = co_await lifecycle::runtime_handles(*context.agent);
  if (handles && handles->project_tree_cache) {
    auto snapshot = core::project_tree::current_tree_snapshot(*handles->project_tree_cache);
    if (snapshot) tree = std::move(*snapshot);
  }
  co_await context.reconcile_local_routing(std::move(tree));
}

}  // namespace

asio::awaitable<core::Result<UpdateState, core::CommandError>> check_for_updates(UpdateStateSlot& slot,
                                                                               const UpdaterFactory& make_updater) {
  auto held = co_await slot.operation_lock().lock();
  auto updater = make_updater();
  if (updater && !*updater) {
    UpdateState result = not_configured_state(slot);
    slot.set(result);
    co_return result;
  }
  slot.set(fresh_state("checking", "正在检查新版本"));
  if (!updater) {
    co_return fail(slot, "初始化客户端更新器失败", updater.error(), "UPDATE_INITIALIZATION_FAILED", "无法初始化客户端更新器");
  }
  auto checked = co_await (*updater)->check();
  if (!checked) {
    co_return fail(slot, "检查客户端更新失败", checked.error(), "UPDATE_CHECK_FAILED", "检查更新失败，请检查网络后重试");
  }
  UpdateState result = up_to_date_state();
  if (*checked) {
    // A copy the package manager installed is updated by it; the offer says so at once, and carries
    // the code an install would be refused with, so that no install is offered.
    auto refusal = (*updater)->replacement_refusal();
    result = release_state("available", refusal ? "发现新版本。" + *refusal : "发现新版本", **checked, 0, std::nullopt);
    if (refusal) result.error_code = std::string(kPackageManagedCode);
  }
  slot.set(result);
  co_return result;
}

asio::awaitable<core::Result<UpdateState, core::CommandError>> download_and_install(
    Shell& app, const InstallContext& context, UpdateStateSlot& slot, const UpdaterFactory& make_updater,
    resource_monitor::ResourceMonitor& monitor) {
  auto held = co_await slot.operation_lock().lock();
  auto updater = make_updater();
  if (!updater) {
    co_return fail(slot, "初始化客户端更新器失败", updater.error(), "UPDATE_INITIALIZATION_FAILED", "无法初始化客户端更新器");
  }
  if (!*updater) {
    UpdateState result = not_configured_state(slot);
    slot.set(result);
    co_return result;
  }
  auto checked = co_await (*updater)->check();
  if (!checked) {
    co_return fail(slot, "安装前重新检查更新失败", checked.error(), "UPDATE_CHECK_FAILED",
                   "无法确认最新版本，请检查网络后重试");
  }
  if (!*checked) {
    UpdateState result = up_to_date_state();
    slot.set(result);
    co_return result;
  }
  const OfferedRelease release = std::move(**checked);
  // Nothing is downloaded and the agent keeps running when the program file is not ours to replace.
  if (auto refusal = (*updater)->replacement_refusal()) {
    slot.set(release_state("available", "发现新版本。" + *refusal, release, 0, std::nullopt));
    core::log::info(kDesktopTarget, "客户端程序文件不可由更新替换", {{"reason", *refusal}});
    co_return record_update_error(slot, kPackageManagedCode, *refusal, false);
  }
  slot.set(release_state("downloading", "正在下载更新", release, 0, std::nullopt));

  auto progress = std::make_shared<ProgressPublisher>(slot, release);
  // Named, not built inside the co_await: g++ 12 can destroy such temporaries twice.
  auto on_chunk = [progress](std::size_t chunk, std::optional<std::uint64_t> total) { progress->on_chunk(chunk, total); };
  auto on_done = [] { core::log::info(kDesktopTarget, "客户端更新包下载完成"); };
  auto downloaded = co_await (*updater)->download(release, std::move(on_chunk), std::move(on_done));
  if (!downloaded) {
    co_return fail(slot, "下载客户端更新失败", downloaded.error(), "UPDATE_DOWNLOAD_FAILED", "更新下载失败，请检查网络后重试");
  }
  std::string package = std::move(downloaded->bytes);
  const std::uint64_t package_bytes = package.size();
  slot.set(release_state("ready_to_install", "更新已下载，正在准备安装", release, progress->downloaded(), package_bytes));

  co_await context.restore_system_proxy();
  auto stopped = co_await lifecycle::shutdown_runtime(*context.agent);
  if (!stopped) {
    package.clear();
    package.shrink_to_fit();
    auto error = fail(slot, "安装更新前停止 Agent 失败", stopped.error().display(), "UPDATE_AGENT_SHUTDOWN_FAILED",
                      "更新已下载，但 Agent 无法安全停止，请重试");
    // The proxy was restored above while routing may still be wanted: bring the two in line.
    co_await reconcile_routing(context);
    co_return error;
  }

  UpdateState installing =
      release_state("installing", "正在安装更新，客户端即将重启", release, progress->downloaded(), package_bytes);
  slot.set(installing);
  auto installed = (*updater)->install(package);
  package.clear();
  package.shrink_to_fit();
  if (installed) {
    context.begin_exit();
    monitor.stop();
    if (app.restart((*updater)->installed_program())) co_return installing;
    // Only a failed exec gets here: the new version starts with the user's next start.
    core::log::error(kDesktopTarget, "客户端重新启动失败，请手动启动");
    app.exit(0);
    co_return installing;
  }
  core::log::error(kDesktopTarget, "安装客户端更新失败", {{"error", installed.error()}});
  co_await reconcile_routing(context);
  if (context.auth->session_snapshot()) {
    auto started = co_await lifecycle::start_agent(*context.agent);
    if (!started) {
      core::log::warn(kDesktopTarget, "更新安装失败后恢复 Agent 失败", {{"error", started.error().display()}});
    }
  }
  co_return record_update_error(slot, "UPDATE_INSTALL_FAILED", "更新安装失败，当前版本未被替换", true);
}

asio::awaitable<void> silent_check_after_start(std::shared_ptr<UpdateStateSlot> slot, UpdaterFactory updater) {
  asio::steady_timer timer{co_await asio::this_coro::executor, kSilentCheckDelay};
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  auto checked = co_await check_for_updates(*slot, updater);
  if (!checked) core::log::debug(kDesktopTarget, "启动静默检查更新失败", {{"code", checked.error().code}});
}

}  // namespace vuru::desktop::update
