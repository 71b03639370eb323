#include "platform/workspace_target.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/data_folder.hpp"

namespace vuru::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = std::optional<WorkspaceTargetError>;

// statfs f_type values of file systems a workspace must not live on.
constexpr std::array<long, 9> kRefusedFilesystems = {
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x01021997,  // 9p
    0x65735546,  // FUSE
    0x01021994,  // tmpfs
    static_cast<long>(0x858458f6),  // ramfs
    0x73717368,  // squashfs (read-only images)
};

WorkspaceTargetError check(const char* message) { return WorkspaceTargetError{message, {}, {}}; }
WorkspaceTargetError io(const std::error_code& ec, const fs::path& path) {
  return WorkspaceTargetError{{}, ec, path.string() + "：" + ec.message()};
}

// `path` equals `base` or lies below it, component by component.
bool starts_with_path(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

fs::path canonical_or_as_is(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

Outcome reject_system_directories(const fs::path& dir) {
  if (dir == dir.root_path()) return check("不能将磁盘根目录作为内容工作空间");
  static const char* kSystem[] = {"/usr", "/etc", "/bin", "/sbin", "/boot", "/dev", "/proc", "/sys", "/run"};
  for (const char* system : kSystem) {
    if (starts_with_path(dir, canonical_or_as_is(system))) return check("不能将系统目录作为内容工作空间");
  }
  // /lib, /lib32, /lib64, /libx32 ...
  const auto first = std::next(dir.begin()) != dir.end() ? std::next(dir.begin())->string() : std::string();
  if (first.starts_with("lib")) return check("不能将系统目录作为内容工作空间");
  return std::nullopt;
}

Outcome reject_temp_directories(const fs::path& dir) {
  std::vector<fs::path> temps = {"/tmp", "/var/tmp", "/dev/shm"};
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') temps.emplace_back(tmpdir);
  for (const auto& temp : temps) {
    if (starts_with_path(dir, canonical_or_as_is(temp)) || starts_with_path(dir, temp)) {
      return check("不能将临时目录作为内容工作空间");
    }
  }
  return std::nullopt;
}

// Every existing entry from `dir` up to the root, read without following links.
Outcome reject_links(const fs::path& dir) {
  for (auto current = dir; !current.empty(); current = current.parent_path()) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        if (current == current.parent_path()) break;
        continue;
      }
      return io(std::error_code(errno, std::generic_category()), current);
    }
    if (S_ISLNK(st.st_mode)) return check("内容工作空间路径不能包含符号链接、挂载点或 Reparse Point");
    if (current == current.parent_path()) break;
  }
  return std::nullopt;
}

// The deepest existing ancestor (the volume's facts are read there).
fs::path existing_ancestor(const fs::path& dir) {
  auto current = dir;
  std::error_code ec;
  while (!current.empty() && !fs::exists(current, ec) && current != current.parent_path()) current = current.parent_path();
  return current;
}

Outcome require_local_fixed_disk(const fs::path& dir, const VolumeFacts& volume) {
  if (!dir.is_absolute()) return check("内容工作空间路径不是受支持的本地磁盘路径");
  const auto at = existing_ancestor(dir);
  const auto type = volume.filesystem_type(at);
  if (!type) return check("内容工作空间路径不是受支持的本地磁盘路径");
  for (long refused : kRefusedFilesystems) {
    if (*type == refused) {
      const bool remote = refused == 0x6969 || refused == static_cast<long>(0xFF534D42) ||
                          refused == static_cast<long>(0xFE534D42) || refused == 0x517B;
      return check(remote ? "内容工作空间不支持网络共享或 UNC 目录" : "内容工作空间只支持本地固定磁盘");
    }
  }
  if (volume.is_removable(at)) return check("内容工作空间只支持本地固定磁盘");
  return std::nullopt;
}

Outcome location_checks(const fs::path& dir, const VolumeFacts& volume) {
  if (auto e = reject_system_directories(dir)) return e;
  if (auto e = reject_temp_directories(dir)) return e;
  if (auto e = reject_links(dir)) return e;
  return require_local_fixed_disk(dir, volume);
}

// True for a missing path or an empty directory.
std::variant<bool, WorkspaceTargetError> is_empty_or_missing(const fs::path& dir) {
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (ec == std::errc::no_such_file_or_directory || !fs::exists(status)) return true;
  if (ec) return io(ec, dir);
  if (!fs::is_directory(status)) return check("选择的内容工作空间路径不是目录");
  fs::directory_iterator it(dir, ec);
  if (ec) return io(ec, dir);
  return it == fs::directory_iterator();
}

bool has_manifest(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "workspace-manifest.json", ec);
}

Outcome probe_writable(const fs::path& dir, std::string_view probe_id) {
  std::error_code ec = create_private_folder(dir);
  if (ec) return io(ec, dir);
  const auto probe = dir / (".vexlin-workspace-probe-" + std::string(probe_id) + ".tmp");
  {
    std::ofstream out(probe, std::ios::binary);
    out << "probe";
    out.flush();
    if (!out) return io(std::error_code(errno != 0 ? errno : EIO, std::generic_category()), probe);
  }
  if (!fs::remove(probe, ec)) {
    const auto first = ec;
    std::error_code again;
    if (!fs::remove(probe, again)) return io(first, probe);
  }
  return std::nullopt;
}

}  // namespace

std::string WorkspaceTargetError::display() const {
  if (is_check()) return "内容工作空间目录检查失败：" + check_message;
  return "Linux 本地 I/O 失败：" + io_message;
}

std::optional<long> VolumeFacts::filesystem_type(const fs::path& path) const {
  struct statfs st{};
  if (::statfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<long>(st.f_type);
}

bool VolumeFacts::is_removable(const fs::path& path) const {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const auto& file : {device + "/removable", device + "/../removable"}) {
    std::ifstream in(file);
    char flag = '0';
    if (in >> flag) return flag == '1';
  }
  return false;
}

std::optional<std::uint64_t> VolumeFacts::available_bytes(const fs::path& path) const {
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::variant<fs::path, WorkspaceTargetError> resolve_workspace_path(const fs::path& path) {
  if (path.empty()) return check("内容工作空间目录不能为空");
  std::error_code ec;
  auto current = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return io(ec, path);
  std::vector<fs::path> missing;
  while (!fs::exists(current, ec)) {
    const auto name = current.filename();
    if (name.empty() || name == "." || name == "..") return check("无法定位目标目录的现有父目录");
    missing.push_back(name);
    const auto parent = current.parent_path();
    if (parent.empty() || parent == current) return check("目标目录没有可用父目录");
    current = parent;
  }
  auto resolved = fs::canonical(current, ec);
  if (ec) return io(ec, current);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved;
}

std::variant<ContentWorkspaceInspection, WorkspaceTargetError> validate_content_workspace_target(
    const fs::path& selected, const fs::path& current_root, const fs::path& install_directory,
    std::string_view probe_id, const VolumeFacts& volume) {
  // A folder reached through a link is refused, as the link on the way is not what the user sees.
  if (!selected.empty()) {
    std::error_code ec;
    const auto absolute = selected.is_absolute() ? selected : fs::absolute(selected, ec);
    if (!ec) {
      if (auto e = reject_links(absolute.lexically_normal())) return *e;
    }
  }
  auto resolved = resolve_workspace_path(selected);
  if (auto* e = std::get_if<WorkspaceTargetError>(&resolved)) return *e;
  const auto selection = std::get<fs::path>(resolved);
  if (auto e = location_checks(selection, volume)) return *e;

  const bool selection_is_workspace = has_manifest(selection);
  auto empty = is_empty_or_missing(selection);
  if (auto* e = std::get_if<WorkspaceTargetError>(&empty)) return *e;
  ContentWorkspaceInspection inspection;
  auto target = selection;
  if (!selection_is_workspace && !std::get<bool>(empty)) {
    target = selection / kDedicatedWorkspaceDirectory;
    inspection.created_dedicated_subdirectory = true;
  }
  inspection.existing_workspace = has_manifest(target);
  if (auto e = location_checks(target, volume)) return *e;

  auto current = resolve_workspace_path(current_root);
  if (auto* e = std::get_if<WorkspaceTargetError>(&current)) return *e;
  auto resolved_target = resolve_workspace_path(target);
  if (auto* e = std::get_if<WorkspaceTargetError>(&resolved_target)) return *e;
  const auto& c = std::get<fs::path>(current);
  const auto& t = std::get<fs::path>(resolved_target);
  if (t == c) return check("新的内容工作空间与当前目录相同");
  if (starts_with_path(t, c) || starts_with_path(c, t)) return check("新的内容工作空间不能与当前目录形成父子嵌套");

  if (!inspection.existing_workspace) {
    auto target_empty = is_empty_or_missing(target);
    if (auto* e = std::get_if<WorkspaceTargetError>(&target_empty)) return *e;
    if (!std::get<bool>(target_empty)) return check("目标专属工作空间目录不是空目录");
  }

  auto install = resolve_workspace_path(install_directory);
  inspection.inside_install_directory =
      std::holds_alternative<fs::path>(install) && starts_with_path(t, std::get<fs::path>(install));

  std::error_code ec;
  fs::path probe_dir = target;
  if (!fs::exists(target, ec)) {
    probe_dir = target.parent_path();
    if (probe_dir.empty() || probe_dir == target) return check("目标工作空间缺少父目录");
  }
  if (auto e = probe_writable(probe_dir, probe_id)) return *e;
  const auto available = volume.available_bytes(probe_dir);
  if (!available) return check("无法读取目标磁盘可用空间");

  inspection.selected_path = selection.string();
  inspection.resolved_target_path = target.string();
  inspection.available_bytes = *available;
  if (inspection.inside_install_directory) inspection.warning = kInstallLocationWarning;
  return inspection;
}

}  // namespace vuru::platform
