#include "desktop/autostart/autostart.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/common/atomic_file.hpp"

#include "desktop/app/program_icon.hpp"

namespace vuru::desktop {
namespace {

constexpr const char* kEntryFile = "vexlin-vuru.desktop";

// One Exec argument as the desktop-entry rules want it: quoted when it holds a reserved character
// (with '"', '`', '$' and '\\' escaped inside the quotes), '%' doubled so it is no field code.
std::string exec_argument(const std::string& arg) {
  std::string quoted;
  if (arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // The Exec value is a string value too: its backslashes are escaped once more, and '%' starts
  // a field code.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

// A line break or other control character cannot be written in an Exec value: a newline would end
// the line and start a key of its own (a second Exec, Hidden=...), and the quoting rules have no
// escape for the rest.
bool has_control_character(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The session runs the command the entry names, so no other account may change the entry or the
// folders it lives in, whatever the umask would let them be; others may still read them.
constexpr ::mode_t kEntryMode = 0644;
constexpr ::mode_t kFolderMode = 0755;

// Creates `folder` and whichever of its parents are missing, each with kFolderMode; folders that
// were there keep their modes.
std::error_code create_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    if (::mkdir(p->c_str(), kFolderMode) != 0) {
      if (errno == EEXIST) continue;
      return {errno, std::generic_category()};
    }
    // mkdir applies the umask.
    if (::chmod(p->c_str(), kFolderMode) != 0) return {errno, std::generic_category()};
  }
  return {};
}

// A program file replaced while the process runs (a package upgrade, an update) is named by
// /proc/self/exe with " (deleted)" after it; the entry names the file now at that path.
std::filesystem::path installed_program(const std::filesystem::path& exe) {
  constexpr std::string_view kReplaced = " (deleted)";
  const std::string text = exe.string();
  if (!text.ends_with(kReplaced)) return exe;
  std::filesystem::path current = text.substr(0, text.size() - kReplaced.size());
  std::error_code ec;
  return std::filesystem::is_regular_file(current, ec) ? current : exe;
}

}  // namespace

XdgAutostartEntry::XdgAutostartEntry(std::filesystem::path executable) : executable_{std::move(executable)} {}

core::Result<std::filesystem::path, std::string> XdgAutostartEntry::entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return std::filesystem::path(config) / "autostart" / kEntryFile;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config" / "autostart" / kEntryFile;
  return std::string("无法确定自启动目录：XDG_CONFIG_HOME 与 HOME 均未设置");
}

core::Result<bool, std::string> XdgAutostartEntry::is_enabled() {
  auto path = entry_path();
  if (!path) return std::move(path).error();
  std::ifstream in(*path);
  if (!in) return false;
  // An entry that the session hides counts as off.
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

core::Result<void, std::string> XdgAutostartEntry::enable() {
  auto path = entry_path();
  if (!path) return std::move(path).error();
  std::error_code ec;
  std::filesystem::path exe = executable_;
  if (exe.empty()) exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ec.message();
  exe = installed_program(exe);
  if (has_control_character(exe.string())) return "程序路径包含换行或控制字符，无法写入自启动项";
  ec = create_folders(path->parent_path());
  if (ec) return ec.message();
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=Vexlin Vuru\nExec=" << exec_argument(exe.string())
        << " --minimized\nIcon=" << kProgramIconName
        << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (!core::replace_file_durably(*path, entry.str(), kEntryMode)) return "无法写入自启动项 " + path->string();
  return {};
}

core::Result<void, std::string> XdgAutostartEntry::disable() {
  auto path = entry_path();
  if (!path) return std::move(path).error();
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return ec.message();
  return {};
}

}  // namespace vuru::desktop
