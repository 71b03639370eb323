/*
 * Replaces the process image with execv after marking descriptors above 2 close-on-exec. Marking
 * them instead of closing them keeps them usable when the exec fails and the caller carries on.
 */
#include "desktop/app/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vuru::desktop {
namespace {

// Every descriptor is closed on exec, so the new process starts without the old one's locks,
// sockets and files.
void close_descriptors_on_exec() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  const int own = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, the standard streams 0 to 2, which the new
    // program inherits, and the listing's own descriptor, which closedir closes.
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(fds);
}

}  // namespace

void exec_program(const std::vector<std::string>& args, const std::filesystem::path& program) {
  close_descriptors_on_exec();
  std::vector<std::string> argv_text = args.empty() ? std::vector<std::string>{"vexlin-vuru"} : args;
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  // These pointers refer into argv_text, so it must stay alive and unchanged until execv.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
}

}  // namespace vuru::desktop
