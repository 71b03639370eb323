#include "desktop/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <system_error>
#include <thread>

#include "core/common/thread_name.hpp"
#include "core/log/log.hpp"

namespace vuru::desktop::shell {
namespace {

namespace log = core::log;

constexpr const char* kLockFile = "instance.lock";
constexpr const char* kSocketFile = "instance.sock";
constexpr const char* kStartLockFile = "start.lock";
// Beside the start lock: held by the running instance for its life, whichever folder it listens in.
constexpr const char* kRunningLockFile = "running.lock";
constexpr std::chrono::milliseconds kStartGuardRetryDelay{10};
constexpr char kAck = '!';
// The running instance opens its socket right after taking the lock; a later start that comes in
// between retries for this long.
constexpr int kConnectAttempts = 50;
constexpr std::chrono::milliseconds kConnectRetryDelay{100};
constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Creates the folder for this user alone, or checks the one that is there: it must be a directory
// (not a link to one) owned by this user with mode 0700, or another user could see or plant
// the lock and the socket.
core::Result<void, std::string> claim_folder(const std::filesystem::path& folder, uid_t owner) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(("create " + folder.string()).c_str());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return os_error(("inspect " + folder.string()).c_str());
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a directory";
  if (info.st_uid != owner) return folder.string() + " belongs to another user";
  if ((info.st_mode & 07777) != 0700) return folder.string() + " is open to other users";
  return {};
}

// Opens the lock file without following a link; the file must be a regular file of this user.
core::Result<int, std::string> open_lock(const std::filesystem::path& path, uid_t owner) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return path.string() + " is a symbolic link";
    return os_error("open instance lock");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner) {
    ::close(fd);
    return path.string() + " is not a lock file of this user";
  }
  return fd;
}

// The process at the other end of a connected Unix socket.
std::optional<ucred> peer_of(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return peer;
}

// The running lock holds its holder's process id as decimal text, for a start that cannot reach
// it to name it.
void write_pid(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    log::warn(log::kDesktopTarget, "无法在单实例运行锁中记下进程号", {{"error", os_error("write running lock")}});
  }
}

std::optional<pid_t> read_pid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, failed] = std::from_chars(text, text + n, pid);
  if (failed != std::errc{} || pid <= 0 || (end != text + n && *end != '\n')) return std::nullopt;
  return pid;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int open_listener(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A socket file left by a crashed instance: the lock says nobody uses it.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string hand_over_message(const std::vector<std::string>& args) {
  boost::json::object message;
  boost::json::array list;
  for (const std::string& a : args) list.emplace_back(a);
  message["args"] = std::move(list);
  std::error_code ec;
  message["cwd"] = std::filesystem::current_path(ec).string();
  return boost::json::serialize(message) + "\n";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// How a hand-over ended short of success: the running instance could not be reached, or the
// listener is not this user's (nothing was sent to it).
struct HandOverFailure {
  bool is_foreign_listener = false;
  InstanceUnreachable failure;
};

HandOverFailure hand_over_failed(std::string reason) {
  return HandOverFailure{false, {InstanceUnreachable::Why::failed, std::move(reason), std::nullopt}};
}

// One attempt at handing over: nothing when nobody listens on the socket (yet), with the reason
// in `not_listening`; otherwise how the hand-over went.
std::optional<core::Result<void, HandOverFailure>> try_hand_over(const std::filesystem::path& socket_path,
                                                                 const std::vector<std::string>& args,
                                                                 uid_t listener_owner, std::chrono::milliseconds ack_wait,
                                                                 std::string& not_listening) {
  using Outcome = core::Result<void, HandOverFailure>;
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return Outcome{hand_over_failed("instance socket path too long")};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Outcome{hand_over_failed(os_error("socket"))};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    not_listening = os_error("connect");
    ::close(fd);
    return std::nullopt;
  }
  // Arguments and working folder go to no one but this user's own instance.
  const std::optional<ucred> peer = peer_of(fd);
  if (!peer || peer->uid != listener_owner) {
    ::close(fd);
    return Outcome{HandOverFailure{true, {InstanceUnreachable::Why::failed, "the instance socket is held by another user", std::nullopt}}};
  }
  const bool sent = write_all(fd, hand_over_message(args));
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  const bool acknowledged =
      sent && wait_readable(fd, static_cast<int>(ack_wait.count())) && ::read(fd, &ack, 1) == 1 && ack == kAck;
  ::close(fd);
  if (acknowledged) return Outcome{};
  return Outcome{HandOverFailure{false, {InstanceUnreachable::Why::not_answering,
                                         "the running instance did not acknowledge the start", peer->pid}}};
}

// Accepts one waiting later start on `listen_fd`, reads its hand-over to its end (or for
// `read_time` in all, however slowly it comes) and acknowledges it. The hand-over is dropped:
// only the fact of a second start matters.
bool serve_hand_over(int listen_fd, std::chrono::milliseconds read_time) {
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + read_time;
  std::size_t total = 0;
  char buffer[4096];
  while (total < kMaxHandOverBytes) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count()))) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  const bool acknowledged = write_all(fd, std::string_view(&kAck, 1));
  ::close(fd);
  return acknowledged;
}

}  // namespace

InstanceOwners InstanceOwners::own() { return InstanceOwners{::getuid(), ::getuid()}; }

InstanceFolderSources InstanceFolderSources::from_environment() {
  InstanceFolderSources sources;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    sources.runtime_dir = runtime;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') sources.home_dir = home;
  return sources;
}

InstanceFolders instance_folders(const InstanceFolderSources& sources) {
  const std::optional<std::filesystem::path> home_folder =
      sources.home_dir ? std::optional{*sources.home_dir / ".cache" / "vexlin-vuru-instance"} : std::nullopt;
  if (sources.runtime_dir) return {{*sources.runtime_dir / "vexlin-vuru"}, home_folder};
  InstanceFolders folders{{sources.temp_dir / ("vexlin-vuru-" + std::to_string(::getuid()))}, home_folder};
  if (home_folder) folders.candidates.push_back(*home_folder);
  return folders;
}

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path, int running_fd)
    : lock_fd_{lock_fd}, running_fd_{running_fd}, listen_fd_{listen_fd}, socket_path_{std::move(socket_path)} {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : lock_fd_{std::exchange(other.lock_fd_, -1)},
      running_fd_{std::exchange(other.running_fd_, -1)},
      listen_fd_{std::exchange(other.listen_fd_, -1)},
      socket_path_{std::move(other.socket_path_)},
      stop_fd_{std::exchange(other.stop_fd_, -1)},
      serving_{std::move(other.serving_)} {}

InstanceLock::~InstanceLock() {
  if (serving_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    serving_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // Closing the lock file releases the lock; the running lock goes last, so that a start that
  // finds it free finds the folder's lock free too.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (running_fd_ >= 0) ::close(running_fd_);
}

bool InstanceLock::serve_one(std::chrono::milliseconds read_time) {
  if (listen_fd_ < 0) return false;
  return serve_hand_over(listen_fd_, read_time);
}

void InstanceLock::serve_later_starts(std::function<void()> on_later_start, std::chrono::milliseconds read_time) {
  if (listen_fd_ < 0 || serving_.joinable()) return;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    log::warn(log::kDesktopTarget, "单实例通道不可用，后续启动无法唤醒本实例", {{"error", os_error("eventfd")}});
    return;
  }
  // The thread holds the descriptors, not the lock object, which may move meanwhile; the
  // destructor stops and joins it before it closes them.
  serving_ = std::thread([listen_fd = listen_fd_, stop_fd = stop_fd_, read_time, on_later_start = std::move(on_later_start)] {
    core::name_this_thread("vuru-instance");
    for (;;) {
      pollfd waits[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      if (waits[0].revents != 0 && serve_hand_over(listen_fd, read_time)) on_later_start();
    }
  });
}

struct InstanceLockAccess {
  static InstanceLock make(int lock_fd, int listen_fd, std::filesystem::path socket_path, int running_fd = -1) {
    return InstanceLock(lock_fd, listen_fd, std::move(socket_path), running_fd);
  }
};

// The lock file of the first folder that can be trusted, opened, with its folder; nothing when
// none can (each folder passed over is logged).
struct ClaimedFolder {
  std::filesystem::path folder;
  int lock_fd = -1;
};

core::Result<ClaimedFolder, std::string> claim_first(const std::vector<std::filesystem::path>& folders, uid_t owner) {
  std::string why = "no instance folder";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // The folder under the home's cache folder, which may not exist yet.
    std::error_code ignored;
    std::filesystem::create_directories(folders[i].parent_path(), ignored);
    auto claimed = claim_folder(folders[i], owner);
    auto opened = claimed ? open_lock(folders[i] / kLockFile, owner) : core::Result<int, std::string>{claimed.error()};
    if (opened) return ClaimedFolder{folders[i], *opened};
    why = opened.error();
    if (i + 1 < folders.size()) {
      log::warn(log::kDesktopTarget, "单实例目录不可信，改用备用目录",
                {{"reason", why}, {"folder", folders[i + 1].string()}});
    }
  }
  return why;
}

namespace {

// The start guard's lock, held for as long as the object lives; nothing held when the guard's
// folder could not be trusted or other starts kept it past the wait (both logged).
class StartGuard {
 public:
  StartGuard(const std::optional<std::filesystem::path>& folder, uid_t owner) {
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(folder->parent_path(), ignored);
    auto claimed = claim_folder(*folder, owner);
    auto opened = claimed ? open_lock(*folder / kStartLockFile, owner) : core::Result<int, std::string>{claimed.error()};
    if (!opened) {
      log::warn(log::kDesktopTarget, "单实例启动锁不可用，启动不与同时的启动排队", {{"reason", opened.error()}});
      return;
    }
    is_folder_trusted_ = true;
    // Polled rather than blocked on, so that a start that never lets go cannot hold this one for good.
    const auto deadline = std::chrono::steady_clock::now() + kStartGuardWait;
    while (::flock(*opened, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        log::warn(log::kDesktopTarget, "单实例启动锁不可用，启动不与同时的启动排队", {{"reason", os_error("lock start guard")}});
        ::close(*opened);
        return;
      }
      std::this_thread::sleep_for(kStartGuardRetryDelay);
    }
    fd_ = *opened;
  }
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;
  // Whether the guard's folder is this user's own, held or not: the running lock lives there.
  bool is_folder_trusted() const noexcept { return is_folder_trusted_; }
  // Closing the file releases the lock.
  ~StartGuard() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  bool is_folder_trusted_ = false;
};

// Whether a process holds the lock in the folder, which must already be a trusted folder of
// `owner` with a lock file in it; nothing is created and a free lock is left free.
bool is_held_elsewhere(const std::filesystem::path& folder, uid_t owner) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner ||
      (info.st_mode & 07777) != 0700) {
    return false;
  }
  const std::filesystem::path path = folder / kLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == owner) {
    held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }
  // Closing releases a lock the probe took.
  ::close(fd);
  return held;
}

// The running lock held by this start, which is to be the instance; or how the hand-over to the
// instance that holds it went. The holder may be ending: the lock is tried again between the
// attempts to reach it, until the attempts run out (the instance then cannot be reached: its
// folder went away, or it no longer listens).
using RunningLockOutcome = core::Result<std::variant<int, HandedOver>, HandOverFailure>;
RunningLockOutcome take_running_lock(int running_fd, const std::vector<std::filesystem::path>& folders,
                                     const std::vector<std::string>& args, const InstanceOwners& owners,
                                     std::chrono::milliseconds ack_wait) {
  std::string not_reached = "the running instance holds no instance folder";
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectRetryDelay);
    if (::flock(running_fd, LOCK_EX | LOCK_NB) == 0) {
      write_pid(running_fd);
      return std::variant<int, HandedOver>{running_fd};
    }
    if (errno != EWOULDBLOCK) return hand_over_failed(os_error("lock running instance"));
    for (const std::filesystem::path& folder : folders) {
      if (!is_held_elsewhere(folder, owners.folder)) continue;
      auto handed = try_hand_over(folder / kSocketFile, args, owners.listener, ack_wait, not_reached);
      if (!handed) break;
      if (!*handed) return handed->error();
      return std::variant<int, HandedOver>{HandedOver{}};
    }
  }
  return HandOverFailure{false, {InstanceUnreachable::Why::unreachable,
                                 "the running instance cannot be reached: " + not_reached, read_pid(running_fd)}};
}

}  // namespace

AcquiredInstance acquire_instance(const std::vector<std::string>& args, const InstanceFolders& where,
                                  const InstanceOwners& owners, std::chrono::milliseconds ack_wait) {
  // Whatever cannot be trusted is left alone: this start then runs as an instance of its own.
  const auto untrusted = [](const std::string& why) {
    log::warn(log::kDesktopTarget, "单实例目录不可信，本次启动不做单实例检查", {{"reason", why}});
    return InstanceRole{InstanceLockAccess::make(-1, -1, {})};
  };
  // Held until this start is the instance, with its listener open, or has handed over: a start
  // that looked at the same time could otherwise claim the temporary folder just freed beside an
  // instance in the home's folder.
  const StartGuard guard{where.start_guard, owners.folder};
  const std::vector<std::filesystem::path>& folders = where.candidates;
  // The running lock in the guard's folder decides whether an instance runs, whatever became of
  // the folder it listens in: a folder that another account or a clean-up of the temporary folder
  // took from under the instance cannot make a second one. Only one process holds it, so it
  // decides even for a start that waited for the guard in vain.
  int running_fd = -1;
  auto running_lock = guard.is_folder_trusted() ? open_lock(*where.start_guard / kRunningLockFile, owners.folder)
                                                : core::Result<int, std::string>{std::string("no start guard")};
  if (!running_lock && guard.is_folder_trusted()) {
    log::warn(log::kDesktopTarget, "单实例运行锁不可用，只凭目录中的锁判断是否已在运行", {{"reason", running_lock.error()}});
  }
  if (running_lock) {
    auto taken = take_running_lock(*running_lock, folders, args, owners, ack_wait);
    if (!taken || std::holds_alternative<HandedOver>(*taken)) ::close(*running_lock);
    if (!taken) {
      if (taken.error().is_foreign_listener) return untrusted(taken.error().failure.reason);
      return std::move(taken.error().failure);
    }
    if (std::holds_alternative<HandedOver>(*taken)) return InstanceRole{HandedOver{}};
    running_fd = *running_lock;
  }
  // Every other way out leaves the running lock to the instance this start hands over to.
  const auto release_running = [&running_fd] {
    if (running_fd >= 0) ::close(std::exchange(running_fd, -1));
  };
  // The running instance may sit in a later folder: one that an earlier start passed over can have
  // become usable since (another account removed the name it had taken in the temporary folder).
  std::optional<ClaimedFolder> running;
  for (const std::filesystem::path& folder : folders) {
    if (is_held_elsewhere(folder, owners.folder)) {
      auto opened = open_lock(folder / kLockFile, owners.folder);
      if (opened) running = ClaimedFolder{folder, *opened};
      break;
    }
  }
  auto claimed = running ? core::Result<ClaimedFolder, std::string>{std::move(*running)}
                         : claim_first(folders, owners.folder);
  if (!claimed) {
    release_running();
    return untrusted(claimed.error());
  }
  const std::filesystem::path socket_path = claimed->folder / kSocketFile;
  const int lock_fd = claimed->lock_fd;
  // The holder of the lock may be a start that is only looking, or an instance that is ending: the
  // lock is tried again between the attempts to reach a listener.
  std::string not_listening;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectRetryDelay);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      const int listen_fd = open_listener(socket_path);
      if (listen_fd < 0) {
        log::warn(log::kDesktopTarget, "单实例通道不可用，后续启动无法唤醒本实例", {{"path", socket_path.string()}});
      }
      return InstanceRole{InstanceLockAccess::make(lock_fd, listen_fd, socket_path, std::exchange(running_fd, -1))};
    }
    if (errno != EWOULDBLOCK) {
      const int lock_errno = errno;
      ::close(lock_fd);
      release_running();
      errno = lock_errno;
      return InstanceUnreachable{InstanceUnreachable::Why::failed, os_error("lock instance"), std::nullopt};
    }
    auto handed = try_hand_over(socket_path, args, owners.listener, ack_wait, not_listening);
    if (!handed) continue;
    ::close(lock_fd);
    release_running();
    if (!*handed) {
      if (handed->error().is_foreign_listener) return untrusted(handed->error().failure.reason);
      return std::move(handed->error().failure);
    }
    return InstanceRole{HandedOver{}};
  }
  ::close(lock_fd);
  release_running();
  return InstanceUnreachable{InstanceUnreachable::Why::unreachable, not_listening, std::nullopt};
}

AcquiredInstance acquire_instance(const std::vector<std::string>& args, const std::filesystem::path& folder,
                                  const InstanceOwners& owners, std::chrono::milliseconds ack_wait) {
  return acquire_instance(args, InstanceFolders{{folder}, std::nullopt}, owners, ack_wait);
}

std::ostream& operator<<(std::ostream& out, const InstanceUnreachable& failure) {
  out << failure.reason;
  if (failure.pid) out << " (pid " << *failure.pid << ")";
  return out;
}

InstanceNotice instance_unreachable_notice(const InstanceUnreachable& failure) {
  const std::string pid = failure.pid ? std::to_string(*failure.pid) : std::string();
  const std::string process = failure.pid ? "（进程号 " + pid + "）" : std::string(" ");
  const std::string end_it = failure.pid ? "在终端执行 kill " + pid + " 结束它（仍不退出时执行 kill -9 " + pid + "）"
                                         : "在系统监视器中结束名为 vexlin-vuru 的进程";
  switch (failure.why) {
    case InstanceUnreachable::Why::not_answering:
      return {"Vexlin Vuru 已在运行，但没有回应",
              "正在运行的 Vexlin Vuru" + process + "在 " + std::to_string(kHandOverAckWait.count() / 1000) +
                  " 秒内没有响应本次启动，它可能已停止响应。",
              "请稍候再试。如果它一直没有回应，请" + end_it + "，然后重新启动 Vexlin Vuru。"};
    case InstanceUnreachable::Why::unreachable:
      return {"Vexlin Vuru 已在运行，但无法与它联系",
              "正在运行的 Vexlin Vuru" + process + "持有单实例锁，但它的实例目录已不存在或不再接收启动请求。",
              "请先结束正在运行的 Vexlin Vuru：从托盘菜单退出，或" + end_it + "，然后重新启动。"};
    case InstanceUnreachable::Why::failed:
      break;
  }
  return {"Vexlin Vuru 无法启动", "无法检查 Vexlin Vuru 是否已在运行：" + failure.reason,
          "请检查用户运行目录与主目录下 .cache 的权限，然后重新启动。"};
}

}  // namespace vuru::desktop::shell
