#include "desktop/settings/settings_store.hpp"

#include <unistd.h>

#include <optional>
#include <system_error>

#include "core/common/atomic_file.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "platform/data_folder.hpp"

namespace vuru::desktop::settings {
namespace {

namespace log = core::log;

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
  AppSettings settings;
  std::optional<std::filesystem::path> set_aside_to;
  auto bytes = core::read_whole_file(path);
  if (bytes) {
    if (auto parsed = parse_settings_file(*bytes)) {
      settings = *parsed;
    } else {
      log::warn(log::kDesktopTarget, "桌面设置文件格式无效，将使用默认设置",
                {{"path", path.string()}, {"error", parsed.error().text()}});
    }
  } else if (bytes.error().code == std::errc::no_such_file_or_directory || bytes.error().code == std::errc::not_a_directory) {
    // Missing, or a part of its path is no folder: the defaults, silently.
  } else if (core::is_not_a_regular_file(bytes.error())) {
    // A folder (or another entry) in the file's place would refuse every save: set aside, as a
    // damaged file of the program's own is, so the next save writes the file afresh.
    if (auto aside = core::set_damaged_file_aside(path)) {
      log::warn(log::kDesktopTarget, "桌面设置文件的位置上不是普通文件，已移到一旁，将使用默认设置",
                {{"path", path.string()}, {"moved_to", aside->string()}});
      set_aside_to = std::move(aside).value();
    } else {
      log::warn(log::kDesktopTarget, "桌面设置文件的位置上不是普通文件，且无法移到一旁，将使用默认设置",
                {{"path", path.string()}, {"error", aside.error().text()}});
    }
  } else {
    log::warn(log::kDesktopTarget, "读取桌面设置失败，将使用默认设置",
              {{"path", path.string()}, {"error", bytes.error().code.message()}});
  }
  auto store = std::make_shared<SettingsStore>(std::move(path), settings);
  store->set_aside_to_ = std::move(set_aside_to);
  return store;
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
  auto written = core::replace_record_file_durably(path_, written_form(now));
  if (!written) return save_error(written.error());
  *guard = now;
  if (*written) {
    log::warn(log::kDesktopTarget, "桌面设置文件的位置上不是普通文件，已移到一旁并重新保存",
              {{"path", path_.string()}, {"moved_to", (*written)->string()}});
    if (set_aside_listener_) set_aside_listener_(**written);
  }
  // Earlier versions wrote through a fixed temporary name; what a crash left under it goes. unlink
  // removes a link itself, never its target.
  (void)::unlink((folder / kSettingsTempFileName).c_str());
  return now;
}

}  // namespace vuru::desktop::settings
