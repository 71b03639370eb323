#include "desktop/app/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app/app_handle.hpp"

namespace vuru::desktop {
namespace {

std::mutex& restart_hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

RestartHook& restart_hook() {
  static RestartHook hook;
  return hook;
}

// Every descriptor is closed on exec, so the new process starts without the old one's locks,
// sockets and files.
void close_descriptors_on_exec() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  const int own = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(fds);
}

}  // namespace

void set_restart_hook_for_test(RestartHook hook) {
  std::lock_guard lock{restart_hook_mutex()};
  restart_hook() = std::move(hook);
}

bool restart_program(AppHandle& app, const std::filesystem::path& program) {
  RestartHook hook;
  {
    std::lock_guard lock{restart_hook_mutex()};
    hook = restart_hook();
  }
  if (hook) {
    hook(app, program);
    return true;
  }
  close_descriptors_on_exec();
  std::vector<std::string> argv_text = app.args().empty() ? std::vector<std::string>{"vexlin-vuru"} : app.args();
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return false;
}

}  // namespace vuru::desktop
