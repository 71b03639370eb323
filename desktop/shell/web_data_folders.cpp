/*
 * Folders are created first and then checked, because creation alone says nothing about the mode
 * of one that already existed. The inspector's two folders go through the same check, and the
 * first error ends the work.
 */
#include "desktop/shell/web_data_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/data_folder.hpp"

namespace vuru::desktop::shell {

std::filesystem::path web_data_folder(const std::filesystem::path& data_folder) { return data_folder / "webkit"; }

std::error_code make_private_web_folder(const std::filesystem::path& folder) {
  if (auto made = platform::create_private_folder(folder)) return made;
  // A folder that was there (made by WebKit itself, say) has the umask's mode; a link is not followed.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // The mask keeps the setuid, setgid and sticky bits in the comparison, so 02700 is reset just as
  // 0755 is; a folder already at 0700 is not touched.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code prepare_inspector_folders(const std::filesystem::path& data_home, const std::filesystem::path& cache_home) {
  for (const std::filesystem::path& home : {data_home, cache_home}) {
    if (auto failed = make_private_web_folder(home / "webkitgtk-4.1" / "WebInspector")) return failed;
  }
  return {};
}

}  // namespace vuru::desktop::shell
