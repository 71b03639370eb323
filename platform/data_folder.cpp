/*
 * Works out the per-user data folder and device name from the environment, and gives folders and
 * files owner-only modes. Every environment lookup goes through one helper that treats an empty
 * variable as unset, so an empty value falls through to the next source. The folder functions
 * report filesystem failures as error codes: creation stops at the first one, while tightening
 * carries on past a failed mode change and reports the first at the end.
 */
#include "platform/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vuru::platform {
namespace {

// Copies the value at once, because the pointer from getenv may stop being valid when the
// environment changes.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto v = non_empty_env("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(*v);
  if (auto v = non_empty_env("HOME")) return std::filesystem::path(*v) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> vuru_data_folder() {
  auto root = local_app_data();
  if (!root) return std::nullopt;
  return *root / "Vexlin" / "Vuru";
}

std::error_code create_private_folder(const std::filesystem::path& folder) {
  // The missing part of the path, outermost first.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Walks up from the folder until something exists. A dangling link counts as existing because
  // the status is that of the link itself. A relative path ends at the empty path, and the check
  // against its own parent ends the walk at a root.
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.insert(missing.begin(), p);
    if (p == p.parent_path()) break;
  }
  // EEXIST is accepted because another process may create the folder meanwhile, and because "a/b/"
  // puts both "a/b" and "a/b/" in the list.
  for (const std::filesystem::path& p : missing) {
    // mkdir applies the umask; chmod then sets exactly 0700.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    if (::chmod(p.c_str(), 0700) != 0) return {errno, std::generic_category()};
  }
  return {};
}

std::error_code tighten_private_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status top = fs::symlink_status(folder, ec);
  if (!fs::exists(top)) return {};
  // The status is that of the link itself, so a link to a folder ends here too.
  if (!fs::is_directory(top)) return std::make_error_code(std::errc::not_a_directory);
  const auto narrow = [](const fs::path& p, const fs::file_status& status) -> std::error_code {
    const fs::perms wanted = fs::is_directory(status) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    // The mask includes the set-id and sticky bits, so mode 02700 is also replaced by 0700.
    if ((status.permissions() & fs::perms::mask) == wanted) return {};
    std::error_code e;
    fs::permissions(p, wanted, fs::perm_options::replace, e);
    return e;
  };
  // The top folder comes first, since its owner needs read and search rights before the iterator
  // can list it.
  std::error_code first = narrow(folder, top);
  // The iterator does not descend into linked folders.
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) continue;
    // Runs before the increment that descends into this entry, so a subfolder is already open to
    // its owner by then.
    if (auto e = narrow(it->path(), status); e && !first) first = e;
  }
  return first ? first : ec;
}

std::optional<std::string> computer_name() {
  if (auto v = non_empty_env("COMPUTERNAME")) return v;
  // One byte is held back from gethostname, so a truncated name still ends in a zero.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
  return std::nullopt;
}

}  // namespace vuru::platform
