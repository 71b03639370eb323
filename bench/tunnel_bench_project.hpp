/*
 * Builds the fixed in-memory data from which a tunnel benchmark gets its configuration, without
 * disk or network. The project tree and the front's route take their ids from the same tags and
 * their revision and generation from the same constants, so the two sides agree as long as a
 * change is made to both.
 */
#pragma once
// The one project the tunnel benchmarks route: enabled and active on this device, its only domain
// forwarding to a plain-http target on 127.0.0.1, the session stand-in the worker pool asks for a
// token, and the fake public front's route to it.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/control/control_stream.hpp"
#include "core/project_tree/project_tree.hpp"
#include "tests/fake_service/fake_public_front.hpp"

namespace vuru::bench {

// The tree and the route both carry this revision and the generation below.
inline constexpr std::uint64_t kTunnelBenchRevision = 1;
inline constexpr std::uint64_t kTunnelBenchGeneration = 1;
inline constexpr const char* kTunnelBenchHost = "bench.vuru.test";

// Ids differ in their last byte alone. Bytes 6 and 8 hold the version 4 and variant bits of a
// UUID: tag 0x21 gives 42000000-0000-4000-8000-000000000021.
inline core::Uuid tunnel_bench_id(std::uint8_t tag) {
  core::Uuid::Bytes b{};
  b[0] = 0x42;
  b[6] = 0x40;
  b[8] = 0x80;
  b[15] = tag;
  return core::Uuid(b);
}

// Each call completes at once with a constant, so no session work enters the measurement.
class TunnelBenchSession final : public core::control::SessionAccess {
 public:
  boost::asio::awaitable<core::CoreResult<std::string>> access_token() override { co_return std::string("bench"); }
  boost::asio::awaitable<std::optional<core::control::SessionIdentity>> session_snapshot() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<core::CoreResult<void>> clear_session() override { co_return core::CoreResult<void>{}; }
};

inline core::project_tree::ProjectTree tunnel_bench_tree(std::uint16_t target_port) {
  namespace pt = core::project_tree;
  const auto id = tunnel_bench_id;
  // A fixed time, so trees for the same port come out equal.
  const auto at = core::Timestamp::from_unix(1'700'000'000);
  pt::ProjectTree tree;
  tree.config_revision = kTunnelBenchRevision;
  tree.project_host_suffix = "vuru.test";
  tree.devices = {pt::ProjectTreeDevice{id(0x11), id(0x12), "bench", 1, true, true, std::nullopt}};
  pt::Project p;
  p.id = id(0x21);
  p.name = p.slug = "bench";
  p.enabled = true;
  p.status = 1;
  pt::ProjectDomain d;
  d.id = id(0x31);
  d.domain_type = 1;
  d.hostname = kTunnelBenchHost;
  d.status = pt::kDomainStatusUsable;
  d.upstream_host_mode = pt::kHostModePublic;
  d.created_at = d.updated_at = at;
  p.domains = {d};
  // Names the same id, 0x11, as the device listed above, which ties the activation to that device.
  p.activation = pt::ProjectActivation{id(0x11), kTunnelBenchGeneration, 1, at, std::nullopt, std::nullopt, std::nullopt};
  p.device_config = pt::ProjectDeviceConfig{id(0x41), pt::kSchemeHttp, "127.0.0.1", target_port, true, true, at, at};
  p.created_at = p.updated_at = at;
  tree.projects = {p};
  return tree;
}

// The tags 0x21 and 0x31 are those of the project and the domain in tunnel_bench_tree().
inline test::FrontRoute tunnel_bench_route() {
  test::FrontRoute route;
  route.project_id = tunnel_bench_id(0x21).to_string();
  route.domain_id = tunnel_bench_id(0x31).to_string();
  route.activation_generation = kTunnelBenchGeneration;
  route.config_revision = kTunnelBenchRevision;
  return route;
}

}  // namespace vuru::bench
