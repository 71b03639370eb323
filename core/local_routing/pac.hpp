#pragma once
// The PAC file that sends exactly the locally routed project domains to the controlled proxy and
// everything else direct, and the small loopback HTTP server that serves it under a random token
// ("http://127.0.0.1:<port>/pac/<token>/proxy.pac"). A new PAC version is a new server with a new
// token and port.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/local_routing/platform_error.hpp"

namespace vuru::core::local_routing {

inline constexpr std::size_t kPacTokenLength = 43;
inline constexpr std::size_t kPacHeadLimit = 8192;
inline constexpr std::size_t kPacReadPiece = 1024;
inline constexpr std::chrono::seconds kPacHeadTimeout{5};
inline constexpr std::chrono::seconds kPacStopGrace{2};

struct PacServerOptions {
  // Connections held at once; past it the oldest is closed for a new one. The desktop fetches
  // the file now and then, one connection at a time.
  std::size_t max_connections = 64;
  // Reading one request head.
  std::chrono::milliseconds head_timeout{kPacHeadTimeout};
};

// 32 bytes of the system's random source, base64url without padding; none when the source fails.
std::optional<std::string> generate_pac_token();
// PacService "PAC Token 格式无效" unless 43 characters of the base64url alphabet.
Result<void, PlatformError> validate_pac_token(std::string_view token);

// The PAC text for the proxy port and the domains (each through validate_project_domain, sorted,
// duplicates dropped). PacService "本机受控代理端口不能为 0" for port 0.
Result<std::string, PlatformError> build_pac_text(std::uint16_t proxy_port, const std::vector<std::string>& domains);

// The request head within the bytes received: up to and including the first empty line (CR LF
// CR LF); bytes after it are not part of it. All of `received` when it holds no empty line.
std::string_view pac_request_head(std::string_view received);

// Whether the head's request line is exactly "GET", the path and "HTTP/1.0" or "HTTP/1.1",
// separated by single spaces, with nothing else on it.
bool is_pac_request_line(std::string_view head, std::string_view path);

// Whether the head is well formed (ends with the empty line; every line ends with CR LF and holds
// no other CR or LF; every header line is a token name, a colon and a value) and has exactly one
// Host line, whose value is localhost or 127.0.0.1 (any port).
bool is_allowed_pac_host_header(std::string_view head);

class PacServer {
 public:
  // Binds 127.0.0.1:`bind_port` (0: the system picks one) and serves on `executor` (an
  // io_context's), each connection within `options`. Fails with PacService errors; a failed
  // start leaves nothing running.
  static Result<std::shared_ptr<PacServer>, PlatformError> start(boost::asio::any_io_executor executor,
                                                                 std::uint16_t bind_port, std::string token,
                                                                 std::uint16_t proxy_port,
                                                                 const std::vector<std::string>& domains,
                                                                 PacServerOptions options = {});

  // Stops accepting and ends the connections it holds; waits for the accept loop at most 2 s. A
  // second call returns at once.
  boost::asio::awaitable<void> stop();

  std::string_view host() const noexcept { return "127.0.0.1"; }
  const std::string& path() const noexcept { return path_; }
  const std::string& url() const noexcept { return url_; }
  std::uint16_t port() const noexcept { return port_; }
  std::uint16_t proxy_port() const noexcept { return proxy_port_; }

  // The text served now, and its replacement (served to every later request).
  std::string pac_text() const;
  void replace_pac_text(std::string text);

  ~PacServer();
  PacServer(const PacServer&) = delete;
  PacServer& operator=(const PacServer&) = delete;

  struct State;

 private:
  PacServer() = default;
  std::shared_ptr<State> state_;
  std::string path_;
  std::string url_;
  std::uint16_t port_ = 0;
  std::uint16_t proxy_port_ = 0;
};

}  // namespace vuru::core::local_routing
