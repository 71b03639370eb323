#include "desktop/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/log/log.hpp"

namespace vuru::desktop::shell {
namespace {

namespace log = core::log;

constexpr const char* kLockFile = "instance.lock";
constexpr const char* kSocketFile = "instance.sock";
constexpr char kAck = '!';
// The running instance opens its socket right after taking the lock; a later start that comes in
// between retries for this long.
constexpr int kConnectAttempts = 50;
constexpr std::chrono::milliseconds kConnectRetryDelay{100};
constexpr int kAckTimeoutMs = 10000;
constexpr int kHandOverReadTimeoutMs = 2000;
constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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

core::Result<void, std::string> hand_over(const std::filesystem::path& socket_path,
                                          const std::vector<std::string>& args) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return std::string("instance socket path too long");
  std::string last_error;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const bool sent = write_all(fd, hand_over_message(args));
      ::shutdown(fd, SHUT_WR);
      char ack = 0;
      const bool acknowledged = sent && wait_readable(fd, kAckTimeoutMs) && ::read(fd, &ack, 1) == 1 && ack == kAck;
      ::close(fd);
      if (acknowledged) return {};
      return std::string("the running instance did not acknowledge the start");
    }
    last_error = os_error("connect");
    ::close(fd);
    std::this_thread::sleep_for(kConnectRetryDelay);
  }
  return last_error;
}

}  // namespace

std::filesystem::path instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::filesystem::path(runtime) / "vexlin-vuru";
  return std::filesystem::path("/tmp") / ("vexlin-vuru-" + std::to_string(::getuid()));
}

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_{lock_fd}, listen_fd_{listen_fd}, socket_path_{std::move(socket_path)} {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : lock_fd_{std::exchange(other.lock_fd_, -1)},
      listen_fd_{std::exchange(other.listen_fd_, -1)},
      socket_path_{std::move(other.socket_path_)} {}

InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // Closing the lock file releases the lock.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool InstanceLock::serve_one() {
  if (listen_fd_ < 0) return false;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // The hand-over is read to its end and dropped: only the fact of a second start matters.
  std::size_t total = 0;
  char buffer[4096];
  while (total < kMaxHandOverBytes && wait_readable(fd, kHandOverReadTimeoutMs)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  const bool acknowledged = write_all(fd, std::string_view(&kAck, 1));
  ::close(fd);
  return acknowledged;
}

struct InstanceLockAccess {
  static InstanceLock make(int lock_fd, int listen_fd, std::filesystem::path socket_path) {
    return InstanceLock(lock_fd, listen_fd, std::move(socket_path));
  }
};

core::Result<InstanceRole, std::string> acquire_instance(const std::vector<std::string>& args,
                                                        const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create " + folder.string() + ": " + ec.message();
  ::chmod(folder.c_str(), 0700);
  const std::filesystem::path lock_path = folder / kLockFile;
  const std::filesystem::path socket_path = folder / kSocketFile;
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return os_error("open instance lock");
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    const int listen_fd = open_listener(socket_path);
    if (listen_fd < 0) {
      log::warn(log::kDesktopTarget, "单实例通道不可用，后续启动无法唤醒本实例", {{"path", socket_path.string()}});
    }
    return InstanceRole{InstanceLockAccess::make(lock_fd, listen_fd, socket_path)};
  }
  const int lock_errno = errno;
  ::close(lock_fd);
  if (lock_errno != EWOULDBLOCK) {
    errno = lock_errno;
    return os_error("lock instance");
  }
  if (auto r = hand_over(socket_path, args); !r) return std::move(r).error();
  return InstanceRole{HandedOver{}};
}

}  // namespace vuru::desktop::shell
