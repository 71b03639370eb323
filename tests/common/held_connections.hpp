#pragma once
// Many loopback connections held open from a test, one descriptor each, and the process's soft
// descriptor limit set for a test's length: for listeners that must keep serving while a local
// process holds thousands of connections to them.

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace vuru::test {

// A connection driven with plain blocking calls; every read is bounded by `read_bound`. A
// `receive_buffer_bytes` above 0 keeps its receive buffer that small.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port, std::chrono::milliseconds read_bound = std::chrono::seconds{20},
                         int receive_buffer_bytes = 0)
      : fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)} {
    if (fd_ < 0) return;
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(read_bound);
    timeval bound{static_cast<time_t>(whole_seconds.count()),
                  static_cast<suseconds_t>(std::chrono::microseconds{read_bound - whole_seconds}.count())};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (receive_buffer_bytes > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  RawConnection(RawConnection&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
  RawConnection& operator=(RawConnection&&) = delete;
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Whether the peer has ended the connection (or reset it), without waiting.
  bool is_ended_by_peer() const {
    char c = 0;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // What has come, up to `size` bytes, waiting within the read bound: recv's result (0: the peer
  // ended the connection; -1 with EAGAIN: nothing came in time).
  ssize_t receive(char* out, std::size_t size) { return ::recv(fd_, out, size, 0); }

  // Reads up to the end of a response head, or what came before the connection ended.
  std::string read_head() {
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
    return head;
  }

 private:
  int fd_ = -1;
};

inline std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) ++count;
  return count;
}

// The connections a loopback listener on `port` has accepted and not yet closed: the IPv4 sockets
// on that local port with a descriptor (a connection still in the listen queue, or one the
// server closed, has none), the listener itself aside; and the bytes they hold that the server
// has not read yet.
struct AcceptedSockets {
  std::size_t count = 0;
  std::size_t unread_bytes = 0;
};

namespace detail {

// From the kernel's socket diagnostics, asked only for the sockets on `port`: the few they are
// come in one or two answers, read within a moment, where the whole table's text comes a page
// a read and, on a loaded machine, a read may wait long enough for sockets to come and go
// between two of them. Nothing when this kernel or sandbox offers no such socket.
inline std::optional<AcceptedSockets> accepted_sockets_by_diagnostics(std::uint16_t port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct Filter {
    inet_diag_bc_op at_least, at_least_port, at_most, at_most_port;
  };
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 ask;
    nlattr filter_header;
    Filter filter;
  } request{};
  // sport >= port, else reject (jump past the end); then sport <= port, else reject.
  constexpr auto filter_size = static_cast<std::uint16_t>(sizeof(Filter));
  request.filter.at_least = {INET_DIAG_BC_S_GE, 8, static_cast<std::uint16_t>(filter_size + 4)};
  request.filter.at_least_port = {0, 0, port};
  request.filter.at_most = {INET_DIAG_BC_S_LE, 8, 12};
  request.filter.at_most_port = {0, 0, port};
  request.filter_header.nla_type = INET_DIAG_REQ_BYTECODE;
  request.filter_header.nla_len = static_cast<std::uint16_t>(sizeof(nlattr) + sizeof(Filter));
  request.ask.sdiag_family = AF_INET;
  request.ask.sdiag_protocol = IPPROTO_TCP;
  request.ask.idiag_states = ~0u & ~(1u << 10);  // all but listening (TCP_LISTEN is 10)
  request.header.nlmsg_len = sizeof(Request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::map<std::uint32_t, std::size_t> unread_by_inode;  // a dump may show a socket twice
  alignas(nlmsghdr) static thread_local char answer[1 << 16];
  bool done = false;
  bool failed = false;
  while (!done && !failed) {
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    if (n <= 0) {
      failed = true;
      break;
    }
    auto length = static_cast<std::uint32_t>(n);
    for (auto* message = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        failed = true;
        break;
      }
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (socket->idiag_inode != 0) unread_by_inode[socket->idiag_inode] = socket->idiag_rqueue;
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  AcceptedSockets out;
  out.count = unread_by_inode.size();
  for (const auto& [inode, unread] : unread_by_inode) out.unread_bytes += unread;
  return out;
}

inline AcceptedSockets accepted_sockets_by_table(std::uint16_t port) {
  std::ifstream table{"/proc/net/tcp"};
  std::string line;
  std::getline(table, line);  // the column names
  std::map<std::string, std::size_t> unread_by_inode;  // the table may list a socket twice while connections come and go
  while (std::getline(table, line)) {
    std::istringstream fields{line};
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (state == "0A" || inode == "0") continue;  // 0A: listening
    const std::size_t queues_colon = queues.find(':');  // tx_queue:rx_queue
    unread_by_inode[inode] = queues_colon == std::string::npos ? 0 : std::stoul(queues.substr(queues_colon + 1), nullptr, 16);
  }
  AcceptedSockets out;
  out.count = unread_by_inode.size();
  for (const auto& [inode, unread] : unread_by_inode) out.unread_bytes += unread;
  return out;
}

}  // namespace detail

inline AcceptedSockets accepted_sockets(std::uint16_t port) {
  if (auto seen = detail::accepted_sockets_by_diagnostics(port)) return *seen;
  return detail::accepted_sockets_by_table(port);
}

inline std::size_t accepted_connections(std::uint16_t port) { return accepted_sockets(port).count; }

// Sets this process's soft descriptor limit until destroyed.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < soft) return;
    rlimit wanted = saved_;
    wanted.rlim_cur = soft;
    is_set_ = ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
  }
  ~DescriptorLimit() {
    if (is_set_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  // False when the hard limit leaves no room for `soft`.
  bool is_set() const { return is_set_; }

 private:
  rlimit saved_{};
  bool is_set_ = false;
};

}  // namespace vuru::test
