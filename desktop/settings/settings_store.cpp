#include "desktop/settings/settings_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/common/atomic_file.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "platform/data_folder.hpp"

namespace vuru::desktop::settings {
namespace {

namespace log = core::log;

constexpr std::size_t kReadBlockBytes = 4096;

enum class ReadOutcome { read, missing, failed };

// Reads the whole file. `missing` covers a missing file and a missing or non-folder part of its
// path (the cases Windows reports as "not found").
ReadOutcome read_file(const std::filesystem::path& path, std::string& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return ReadOutcome::missing;
    error = std::generic_category().message(e);
    return ReadOutcome::failed;
  }
  char block[kReadBlockBytes];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::generic_category().message(errno);
      ::close(fd);
      return ReadOutcome::failed;
    }
    out.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::read;
}

// The text of a failed save, by the step that failed.
core::CoreError save_error(const core::ReplaceError& failure) {
  switch (failure.step) {
    case core::ReplaceStep::make_folder:
      return core::IoError{failure.code, "无法创建桌面设置目录", failure.path};
    case core::ReplaceStep::create:
    case core::ReplaceStep::set_mode:
      return core::IoError{failure.code, "无法创建桌面设置临时文件", failure.path};
    case core::ReplaceStep::write:
      return core::IoError{failure.code, "无法写入桌面设置临时文件", failure.path};
    case core::ReplaceStep::replace:
      break;
  }
  return core::IoError{failure.code, "无法替换桌面设置文件", failure.path};
}

}  // namespace

core::Result<AppSettings, core::json::Error> parse_settings_file(std::string_view text) {
  return core::json::from_text<AppSettings>(text);
}

std::string written_form(const AppSettings& s) {
  auto line = [](const char* key, bool value, bool last) {
    return std::string("  \"") + key + "\": " + (value ? "true" : "false") + (last ? "\n" : ",\n");
  };
  return "{\n" + line("close_to_tray", s.close_to_tray, false) +
         line("auto_start_agent_after_restore", s.auto_start_agent_after_restore, false) +
         line("native_notifications", s.native_notifications, false) +
         line("local_routing_desired_enabled", s.local_routing_desired_enabled, true) + "}";
}

SettingsStore::SettingsStore(std::filesystem::path path, AppSettings settings)
    : path_{std::move(path)}, settings_{settings} {}

core::CoreResult<std::shared_ptr<SettingsStore>> SettingsStore::load() {
  // Windows reads LOCALAPPDATA only; here the XDG data folder stands in when it is unset.
  auto folder = platform::vuru_data_folder();
  if (!folder) {
    return core::CoreError::invalid_config("本机应用数据目录不存在：LOCALAPPDATA、XDG_DATA_HOME 与 HOME 环境变量均未设置");
  }
  // Folders and files that earlier versions left readable by others are narrowed at start.
  if (const std::error_code ec = platform::tighten_private_folder(*folder)) {
    log::warn(log::kDesktopTarget, "无法收紧应用数据目录权限", {{"path", folder->string()}, {"error", ec.message()}});
  }
  return load_from(*folder / kSettingsFileName);
}

std::shared_ptr<SettingsStore> SettingsStore::load_from(std::filesystem::path path) {
  std::string bytes, error;
  AppSettings settings;
  switch (read_file(path, bytes, error)) {
    case ReadOutcome::missing:
      break;
    case ReadOutcome::failed:
      log::warn(log::kDesktopTarget, "读取桌面设置失败，将使用默认设置", {{"path", path.string()}, {"error", error}});
      break;
    case ReadOutcome::read:
      if (auto parsed = parse_settings_file(bytes)) {
        settings = *parsed;
      } else {
        log::warn(log::kDesktopTarget, "桌面设置文件格式无效，将使用默认设置",
                  {{"path", path.string()}, {"error", parsed.error().text()}});
      }
      break;
  }
  return std::make_shared<SettingsStore>(std::move(path), settings);
}

AppSettings SettingsStore::current() const { return settings_.read_or(AppSettings{}); }

core::CoreResult<AppSettings> SettingsStore::save(const SettingsUpdateRequest& request) {
  auto guard = settings_.write();
  if (guard.poisoned()) return core::CoreError::io(std::errc::io_error, "桌面设置写锁已经损坏");
  // The change takes effect only once the file holds it: a refused save leaves the settings in
  // force and on disk as they were.
  AppSettings now = *guard;
  request.apply_to(now);

  const std::filesystem::path folder = path_.parent_path();
  if (folder.empty()) return core::CoreError::invalid_config("桌面设置路径没有父目录");
  if (auto r = core::replace_file_durably(path_, written_form(now)); !r) return save_error(r.error());
  *guard = now;
  // Earlier versions wrote through a fixed temporary name; what a crash left under it goes. unlink
  // removes a link itself, never its target.
  (void)::unlink((folder / kSettingsTempFileName).c_str());
  return now;
}

}  // namespace vuru::desktop::settings
