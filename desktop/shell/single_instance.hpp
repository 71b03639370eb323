#pragma once
// Single instance per user: a lock file held for the life of the first process, and a Unix socket
// beside it on which that process hears later starts. A later start hands over its arguments and
// working folder (the running instance drops them unread), waits for the acknowledgement and ends.
// Both live in $XDG_RUNTIME_DIR/vexlin-vuru; without the variable in /tmp/vexlin-vuru-<uid>, or,
// when another account made that name first, in ~/.cache/vexlin-vuru-instance. A start looks for
// a running instance in every one of these folders before it claims the first that holds. Starts
// do this one at a time, under a lock in the home's folder (~/.cache/vexlin-vuru-instance, with or
// without $XDG_RUNTIME_DIR), since another account may free the temporary name between one start's
// look and its claim. There the running instance also holds a second lock for its life, whichever
// folder it listens in, with its process id written in it: while that one is held, a start only
// hands over and never claims, so that a folder removed from under the instance (a temporary one,
// its name perhaps taken since by another account, or the runtime one) cannot bring a second
// instance beside it. Such a start ends with a notice that names the process to end.
//
// The folder may be one another local user made first, so nothing in it is taken on trust: the
// folder must be a real directory of this user with mode 0700, the lock is never opened through a
// symbolic link, and a hand-over goes only to a listener running as this user. A folder that does
// not hold is passed over for the next one, with a warning; when none holds, the start runs as an
// instance of its own (without the lock) and logs why.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/common/result.hpp"

namespace vuru::desktop::shell {

// Where the instance folders are looked for.
struct InstanceFolderSources {
  std::optional<std::filesystem::path> runtime_dir;  // $XDG_RUNTIME_DIR, when it is an absolute path
  std::filesystem::path temp_dir = "/tmp";
  std::optional<std::filesystem::path> home_dir;     // $HOME, when it is an absolute path
  static InstanceFolderSources from_environment();
};

// Where a start looks for the running instance and claims its lock.
struct InstanceFolders {
  // The folders to try, in order.
  std::vector<std::filesystem::path> candidates;
  // A folder that only this user can make and no other account can remove; its lock is held from
  // before the first candidate is looked at until the start is the instance or has handed over, so
  // that looking and claiming are one step, and the running instance's lock lives there. Nothing
  // without a home.
  std::optional<std::filesystem::path> start_guard;
};

// $XDG_RUNTIME_DIR/vexlin-vuru alone when the variable is set; otherwise <temp>/vexlin-vuru-<uid>,
// then <home>/.cache/vexlin-vuru-instance, which no other account can make first. That folder
// guards the start in both cases, when there is a home.
InstanceFolders instance_folders(const InstanceFolderSources& sources = InstanceFolderSources::from_environment());

// The longest a start waits for the start guard (other starts handing over), before it goes on
// without it and logs why.
inline constexpr std::chrono::milliseconds kStartGuardWait{30000};

// The longest a running instance spends reading one later start's hand-over, in all.
inline constexpr std::chrono::milliseconds kHandOverReadTime{2000};
// The longest a later start waits for the running instance to acknowledge its hand-over.
inline constexpr std::chrono::milliseconds kHandOverAckWait{10000};

// The users the folder and lock, and the listener of the running instance, must belong to: this
// process's real uid unless a caller (a test) names others.
struct InstanceOwners {
  uid_t folder;
  uid_t listener;
  static InstanceOwners own();
};

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // The listening socket, for the event loop to watch for readability; -1 when listening failed
  // or the folder could not be trusted (the instance then runs without hearing later starts).
  int listen_fd() const noexcept { return listen_fd_; }

  // Serves one waiting later start: reads its hand-over, for at most `read_time` in all however
  // slowly it comes, and acknowledges it. False when nobody was waiting or the peer went away first.
  bool serve_one(std::chrono::milliseconds read_time = kHandOverReadTime);

  // Serves later starts on a thread of its own from now until the lock is destroyed, as
  // serve_one() does; `on_later_start` runs on that thread after each acknowledged one (a GTK
  // caller posts to its own thread from there). Nothing when listen_fd() is -1; a second call
  // does nothing.
  void serve_later_starts(std::function<void()> on_later_start, std::chrono::milliseconds read_time = kHandOverReadTime);

 private:
  friend struct InstanceLockAccess;
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path, int running_fd);

  int lock_fd_ = -1;
  int running_fd_ = -1;  // the start guard's running lock, when the starts have a guard
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  int stop_fd_ = -1;  // an eventfd that ends the serving thread
  std::thread serving_;
};

// This process started while another instance runs; the hand-over is done.
struct HandedOver {};

using InstanceRole = std::variant<InstanceLock, HandedOver>;

// Why a start found an instance of this user running and could not hand over to it.
struct InstanceUnreachable {
  enum class Why {
    not_answering,  // it took the start and did not acknowledge it in time: it hangs
    unreachable,    // it holds the lock but listens in no folder this start finds
    failed,         // the lock or the socket could not be used at all
  };
  Why why = Why::failed;
  std::string reason;          // for the log
  std::optional<pid_t> pid;    // the running instance's process, when known
};
std::ostream& operator<<(std::ostream& out, const InstanceUnreachable& failure);

// What the user is told when the start ends so: the window's main line, what happened, what to do.
struct InstanceNotice {
  std::string title;
  std::string reason;
  std::string advice;
};
InstanceNotice instance_unreachable_notice(const InstanceUnreachable& failure);

using AcquiredInstance = core::Result<InstanceRole, InstanceUnreachable>;

// Hands `args` over to the process of this user that holds the lock in any of the candidate
// folders; when none does, takes the lock (this process becomes the running instance) in the first
// candidate that can be trusted. All of it under the start guard, when there is one.
// When no folder or lock can be, or the listener does not belong to this user, the result is an
// instance without the lock (listen_fd() -1), never a hand-over. Fails when the running instance
// of this user cannot be reached, or does not acknowledge the start within `ack_wait`.
AcquiredInstance acquire_instance(const std::vector<std::string>& args, const InstanceFolders& folders = instance_folders(),
                                  const InstanceOwners& owners = InstanceOwners::own(),
                                  std::chrono::milliseconds ack_wait = kHandOverAckWait);
AcquiredInstance acquire_instance(const std::vector<std::string>& args, const std::filesystem::path& folder,
                                  const InstanceOwners& owners = InstanceOwners::own(),
                                  std::chrono::milliseconds ack_wait = kHandOverAckWait);

}  // namespace vuru::desktop::shell
