#pragma once
// Single instance per user: a lock file held for the life of the first process, and a Unix socket
// beside it on which that process hears later starts. A later start hands over its arguments and
// working folder (the running instance drops them unread), waits for the acknowledgement and ends.
// Both live in $XDG_RUNTIME_DIR/vexlin-vuru (/tmp/vexlin-vuru-<uid> without the variable).

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/common/result.hpp"

namespace vuru::desktop::shell {

// $XDG_RUNTIME_DIR/vexlin-vuru, or /tmp/vexlin-vuru-<uid>.
std::filesystem::path instance_folder();

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // The listening socket, for the event loop to watch for readability; -1 when listening failed
  // (the instance then runs without hearing later starts).
  int listen_fd() const noexcept { return listen_fd_; }

  // Serves one waiting later start: reads its hand-over and acknowledges it. False when nobody
  // was waiting or the peer went away first.
  bool serve_one();

 private:
  friend struct InstanceLockAccess;
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

// This process started while another instance runs; the hand-over is done.
struct HandedOver {};

using InstanceRole = std::variant<InstanceLock, HandedOver>;

// Takes the lock (this process becomes the running instance) or, when another process holds it,
// hands `args` over to that process. Fails when neither works.
core::Result<InstanceRole, std::string> acquire_instance(const std::vector<std::string>& args,
                                                        const std::filesystem::path& folder = instance_folder());

}  // namespace vuru::desktop::shell
