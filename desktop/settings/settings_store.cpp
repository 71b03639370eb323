#include "desktop/settings/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "platform/data_folder.hpp"

namespace vuru::desktop::settings {
namespace {

namespace log = core::log;

constexpr std::size_t kReadBlockBytes = 4096;

core::CoreError io_error(int error_number, std::string what) {
  return core::IoError{std::error_code(error_number, std::generic_category()), std::move(what)};
}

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

// Writes `bytes` to `path` (created or truncated) and flushes them to the disk.
core::Result<void, core::CoreError> write_durably(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_error(errno, "无法创建桌面设置临时文件");
  // A temporary file left by an earlier run keeps its old mode through O_CREAT; the file that the
  // rename publishes is this user's alone either way.
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    return io_error(e, "无法创建桌面设置临时文件");
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return io_error(e, "无法写入桌面设置临时文件");
    }
    written += static_cast<std::size_t>(n);
  }
  // The rename below must never publish a file whose bytes are not on the disk yet.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return io_error(e, "无法写入桌面设置临时文件");
  }
  if (::close(fd) != 0) return io_error(errno, "无法写入桌面设置临时文件");
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the rename itself already happened
  ::fsync(fd);
  ::close(fd);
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
  request.apply_to(*guard);
  const AppSettings now = *guard;

  const std::filesystem::path folder = path_.parent_path();
  if (folder.empty()) return core::CoreError::invalid_config("桌面设置路径没有父目录");
  if (const std::error_code ec = platform::create_private_folder(folder)) return core::IoError{ec, "无法创建桌面设置目录"};

  std::filesystem::path temp = path_;
  temp.replace_extension(".json.tmp");
  if (auto r = write_durably(temp, written_form(now)); !r) return std::move(r).error();
  // rename() replaces the old file atomically: a crash leaves either the old or the new file.
  if (::rename(temp.c_str(), path_.c_str()) != 0) return io_error(errno, "无法替换桌面设置文件");
  sync_folder(folder);
  return now;
}

}  // namespace vuru::desktop::settings
