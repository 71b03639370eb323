#pragma once
// Where local routing's own servers listen on 127.0.0.1.

#include <array>
#include <cstdint>

namespace vuru::desktop::local_routing {

// Two ports for the controlled proxy and two for the PAC server, each pair taken in turn: a new
// server starts beside the one it replaces, which holds the other port until it stops. All 0 (the
// program's way): the system picks each port. Only the demo fixes them, to keep every listener it
// starts within the range it was given.
struct LocalRoutingPorts {
  std::array<std::uint16_t, 2> proxy{};
  std::array<std::uint16_t, 2> pac{};

  // Of `pair`, the port a new server binds beside one holding `held` (0: the system picks).
  static std::uint16_t beside(const std::array<std::uint16_t, 2>& pair, std::uint16_t held) noexcept {
    return pair[0] == held ? pair[1] : pair[0];
  }
};

}  // namespace vuru::desktop::local_routing
