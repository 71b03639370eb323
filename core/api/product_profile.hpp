#pragma once
// ProductProfile: the one built-in description of the service deployment, sent whole to the front
// end as the snapshot member `product`. Deployment values come from the build (cmake/Deployment.cmake).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/json/error.hpp"

namespace vuru::core::api {

struct ProductNetwork {
  std::string_view api_origin;
  std::string_view grpc_endpoint;
  std::string_view grpc_authority;
  std::string_view grpc_tls_server_name;
  std::string_view webhook_origin;
  std::string_view realtime_url;
  std::string_view updater_endpoint;
  std::string_view download_root;
};

struct ProductProjects {
  std::string_view platform_public_suffix;
  std::string_view public_url_template;
  std::array<std::string_view, 4> reserved_labels;
  std::array<std::string_view, 7> blocked_infrastructure_hosts;
};

struct ProductLinks {
  std::string_view website;
  std::string_view register_;  // JSON key "register"
  std::string_view password_reset;
  std::string_view terms;
  std::string_view privacy;
  std::string_view support;
  std::string_view feedback;
  std::string_view beian;
};

struct IntellectualPropertyNotice {
  std::string_view id;
  std::string_view kind;
  std::string_view display_name;
  std::string_view description;
  std::string_view title;
  std::string_view short_label;
  std::string_view status;
  std::string_view number;
};

struct ProductCompliance {
  std::string_view copyright;
  std::string_view icp_number;
  std::array<IntellectualPropertyNotice, 5> intellectual_properties;
};

struct ProductContracts {
  std::string_view openapi_sha256;
  std::string_view agent_proto_sha256;
  std::string_view realtime_asyncapi_sha256;
  std::string_view realtime_event_catalog_sha256;
  std::uint32_t agent_protocol_version;
  std::uint32_t realtime_protocol_version;
  std::string_view server_openapi_version;
  std::string_view release;
};

struct ProductProfile {
  std::string_view environment_id;
  std::string_view product_name;
  std::string_view workspace_name;
  std::string_view vendor_name;
  ProductNetwork network;
  ProductProjects projects;
  ProductLinks links;
  ProductCompliance compliance;
  ProductContracts contracts;

  // Compact JSON in declaration order (contracts: the two versions before the two texts).
  std::string serialize() const;
};

extern const ProductProfile PRODUCTION_PROFILE;

}  // namespace vuru::core::api
