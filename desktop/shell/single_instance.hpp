#pragma once
// Single instance per user: a lock file held for the life of the first process, and a Unix socket
// beside it on which that process hears later starts. A later start hands over its arguments and
// working folder (the running instance drops them unread), waits for the acknowledgement and ends.
// Both live in $XDG_RUNTIME_DIR/vexlin-vuru (/tmp/vexlin-vuru-<uid> without the variable).
//
// The folder may be one another local user made first, so nothing in it is taken on trust: the
// folder must be a real directory of this user with mode 0700, the lock is never opened through a
// symbolic link, and a hand-over goes only to a listener running as this user. When any of that
// does not hold, the start runs as an instance of its own (without the lock) and logs why.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/common/result.hpp"

namespace vuru::desktop::shell {

// $XDG_RUNTIME_DIR/vexlin-vuru, or /tmp/vexlin-vuru-<uid>.
std::filesystem::path instance_folder();

// The user the folder, the lock and the listener must belong to; the real uid unless a test set
// another (`uid` < 0 restores the real one). The second sets the listener's alone.
void set_expected_uid_for_test(long uid);
void set_expected_listener_uid_for_test(long uid);

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // The listening socket, for the event loop to watch for readability; -1 when listening failed
  // or the folder could not be trusted (the instance then runs without hearing later starts).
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

// Takes the lock (this process becomes the running instance) or, when another process of this
// user holds it, hands `args` over to that process. A folder, lock or listener that does not belong
// to this user gives an instance without the lock (listen_fd() -1), never a hand-over. Fails when
// the running instance of this user cannot be reached.
core::Result<InstanceRole, std::string> acquire_instance(const std::vector<std::string>& args,
                                                        const std::filesystem::path& folder = instance_folder());

}  // namespace vuru::desktop::shell
