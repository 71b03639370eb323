#pragma once
// ControlledLocalProxy: the HTTP proxy on 127.0.0.1 that the PAC file names for routed project
// domains. Loopback peers only; every connection is served as HTTP/1.1: CONNECT goes to the
// admission and, when admitted, to a TLS-terminating tunnel; any other request is a plain proxy
// request forwarded to the route's local target. Stopping fires one shutdown token that every
// connection, tunnel and relay races against. Connections are held within ConnectionLimits: a
// connection that sends too slowly is closed, and past the count, of those waiting for the
// browser the one furthest behind the least pace is closed for a new one (none waiting: the new
// one is closed). A connection serving a request is never closed for another, except that the
// local answers all connections hold at once stay within a budget: past it, of the answers whose
// browser has fallen behind the least pace after a grace, the one holding the most for the
// longest is dropped and its connection closed (none behind: an answer still arriving waits for
// room).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/capture/capture_hooks.hpp"
#include "core/error/core_error.hpp"
#include "core/same_domain_routing/connection_limits.hpp"
#include "core/same_domain_routing/route_table.hpp"

namespace vuru::core::same_domain_routing {

struct ControlledLocalProxyOptions {
  // A root the verifying forward client trusts next to the system store (tests only).
  std::optional<std::string> extra_root_pem_for_test;
  ConnectionLimits limits;
  // The port to bind on 127.0.0.1; 0: the system picks one (the program's way).
  std::uint16_t port_for_test = 0;
};

class ControlledLocalProxy {
 public:
  // Binds 127.0.0.1 on a port the system picks (or options.port_for_test), builds the forward clients and starts accepting
  // on `executor` (an io_context's; each connection gets a strand of its own). A null debugger
  // records nothing. Fails with Capture "无法绑定本机受控代理端口：<reason>", Io, or Http.
  static CoreResult<std::shared_ptr<ControlledLocalProxy>> start(boost::asio::any_io_executor executor,
                                                                 std::shared_ptr<LocalRouteTable> route_table,
                                                                 std::shared_ptr<capture::CaptureHooks> debugger,
                                                                 ControlledLocalProxyOptions options = {});

  // Fires the shutdown token and waits for the accept loop, at most 3 s (then it is aborted). A
  // second call returns at once. Tunnels and relays end on the token themselves.
  boost::asio::awaitable<void> stop();

  std::string_view host() const noexcept { return "127.0.0.1"; }
  std::uint16_t port() const noexcept { return port_; }

  // The bytes of local answers the connections hold now (AnswerBudget::held_bytes).
  std::size_t held_answer_bytes_for_test() const;
  std::size_t waiting_answers_for_test() const;

  // Fires the shutdown token.
  ~ControlledLocalProxy();
  ControlledLocalProxy(const ControlledLocalProxy&) = delete;
  ControlledLocalProxy& operator=(const ControlledLocalProxy&) = delete;

  struct State;

 private:
  ControlledLocalProxy(std::shared_ptr<State> state, std::uint16_t port) : state_{std::move(state)}, port_{port} {}
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace vuru::core::same_domain_routing
