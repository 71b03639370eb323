#pragma once
// DiagnosticsContracts: the "contracts" member of the diagnostics report, naming the protocol
// contracts this client was built against, written with its seven members in this order.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/api/product_profile.hpp"
#include "core/json/field.hpp"

namespace vuru::core::api {

struct DiagnosticsContracts {
  std::string openapi_sha256;
  std::string agent_proto_sha256;
  std::string realtime_asyncapi_sha256;
  std::string realtime_event_catalog_sha256;
  std::uint32_t agent_protocol_version = 0;
  std::uint32_t realtime_protocol_version = 0;
  std::string server_openapi_version;

  static constexpr std::string_view json_name = "DiagnosticsContracts";
  static constexpr auto json_fields = json::fields(
      json::field("openapi_sha256", &DiagnosticsContracts::openapi_sha256),
      json::field("agent_proto_sha256", &DiagnosticsContracts::agent_proto_sha256),
      json::field("realtime_asyncapi_sha256", &DiagnosticsContracts::realtime_asyncapi_sha256),
      json::field("realtime_event_catalog_sha256", &DiagnosticsContracts::realtime_event_catalog_sha256),
      json::field("agent_protocol_version", &DiagnosticsContracts::agent_protocol_version),
      json::field("realtime_protocol_version", &DiagnosticsContracts::realtime_protocol_version),
      json::field("server_openapi_version", &DiagnosticsContracts::server_openapi_version));

  // The contracts of a product profile (its release is not one of them).
  static DiagnosticsContracts of(const ProductContracts& contracts) {
    return DiagnosticsContracts{std::string(contracts.openapi_sha256),
                                std::string(contracts.agent_proto_sha256),
                                std::string(contracts.realtime_asyncapi_sha256),
                                std::string(contracts.realtime_event_catalog_sha256),
                                contracts.agent_protocol_version,
                                contracts.realtime_protocol_version,
                                std::string(contracts.server_openapi_version)};
  }
};

}  // namespace vuru::core::api
