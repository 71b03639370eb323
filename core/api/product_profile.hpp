/*
 * Holds the deployment description as nested plain structs, each of which lists its own JSON keys
 * in json_fields beside its members. ProductProfile ties them together, and serialize() writes the
 * whole tree by following those lists. The texts are string views, so a profile owns none of them
 * and whatever it points to must outlive it. ClientEnvironment::resolve() takes its addresses from
 * the network part and copies what it keeps, while DiagnosticsContracts::of() copies from the
 * contracts part.
 */
#pragma once
// ProductProfile: the one built-in description of the service deployment, sent whole to the front
// end as the snapshot member `product`. Deployment values come from the build (cmake/Deployment.cmake).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/record.hpp"

namespace vuru::core::api {

// ClientEnvironment::resolve() parses and checks api_origin, grpc_endpoint, webhook_origin and
// realtime_url. It does not read updater_endpoint or download_root, so a mistake in those two does
// not make it fail.
struct ProductNetwork {
  std::string_view api_origin;
  std::string_view grpc_endpoint;
  // This and grpc_tls_server_name must not be blank, or resolve() returns an invalid configuration
  // error.
  std::string_view grpc_authority;
  std::string_view grpc_tls_server_name;
  std::string_view webhook_origin;
  // Must have the path /v1/connect and no query, and may use ws instead of wss only for a loopback
  // host.
  std::string_view realtime_url;
  std::string_view updater_endpoint;
  std::string_view download_root;

  static constexpr std::string_view json_name = "ProductNetwork";
  static constexpr auto json_fields = json::fields(
      json::field("api_origin", &ProductNetwork::api_origin),
      json::field("grpc_endpoint", &ProductNetwork::grpc_endpoint),
      json::field("grpc_authority", &ProductNetwork::grpc_authority),
      json::field("grpc_tls_server_name", &ProductNetwork::grpc_tls_server_name),
      json::field("webhook_origin", &ProductNetwork::webhook_origin),
      json::field("realtime_url", &ProductNetwork::realtime_url),
      json::field("updater_endpoint", &ProductNetwork::updater_endpoint),
      json::field("download_root", &ProductNetwork::download_root));
};

struct ProductProjects {
  std::string_view platform_public_suffix;
  std::string_view public_url_template;
  // The size is part of the type, so a fifth label needs the 4 raised here as well as a new entry
  // in PRODUCTION_PROFILE. Too many entries fail to compile, but too few compile and leave empty
  // views at the end.
  std::array<std::string_view, 4> reserved_labels;
  // The same size rule holds here, with seven entries.
  std::array<std::string_view, 7> blocked_infrastructure_hosts;

  static constexpr std::string_view json_name = "ProductProjects";
  static constexpr auto json_fields = json::fields(
      json::field("platform_public_suffix", &ProductProjects::platform_public_suffix),
      json::field("public_url_template", &ProductProjects::public_url_template),
      json::field("reserved_labels", &ProductProjects::reserved_labels),
      json::field("blocked_infrastructure_hosts", &ProductProjects::blocked_infrastructure_hosts));
};

struct ProductLinks {
  std::string_view website;
  // The trailing underscore is needed because register is a reserved word in C++; the field list
  // below still gives the key without it.
  std::string_view register_;  // JSON key "register"
  std::string_view password_reset;
  std::string_view terms;
  std::string_view privacy;
  std::string_view support;
  std::string_view feedback;
  std::string_view beian;

  static constexpr std::string_view json_name = "ProductLinks";
  static constexpr auto json_fields = json::fields(
      json::field("website", &ProductLinks::website),
      json::field("register", &ProductLinks::register_),
      json::field("password_reset", &ProductLinks::password_reset),
      json::field("terms", &ProductLinks::terms),
      json::field("privacy", &ProductLinks::privacy),
      json::field("support", &ProductLinks::support),
      json::field("feedback", &ProductLinks::feedback),
      json::field("beian", &ProductLinks::beian));
};

// One entry of the compliance list. The members are all string views and are filled by position,
// so the compiler cannot tell title from description if they are swapped.
struct IntellectualPropertyNotice {
  std::string_view id;
  std::string_view kind;
  std::string_view display_name;
  std::string_view description;
  std::string_view title;
  std::string_view short_label;
  // Plain text with no check in this struct; the built-in entries use "applied" and
  // "unconfigured".
  std::string_view status;
  std::string_view number;

  static constexpr std::string_view json_name = "IntellectualPropertyNotice";
  static constexpr auto json_fields = json::fields(
      json::field("id", &IntellectualPropertyNotice::id),
      json::field("kind", &IntellectualPropertyNotice::kind),
      json::field("display_name", &IntellectualPropertyNotice::display_name),
      json::field("description", &IntellectualPropertyNotice::description),
      json::field("title", &IntellectualPropertyNotice::title),
      json::field("short_label", &IntellectualPropertyNotice::short_label),
      json::field("status", &IntellectualPropertyNotice::status),
      json::field("number", &IntellectualPropertyNotice::number));
};

struct ProductCompliance {
  std::string_view copyright;
  std::string_view icp_number;
  // Holds exactly five notices, written to JSON as an array in the order PRODUCTION_PROFILE gives
  // them.
  std::array<IntellectualPropertyNotice, 5> intellectual_properties;

  static constexpr std::string_view json_name = "ProductCompliance";
  static constexpr auto json_fields = json::fields(
      json::field("copyright", &ProductCompliance::copyright),
      json::field("icp_number", &ProductCompliance::icp_number),
      json::field("intellectual_properties", &ProductCompliance::intellectual_properties));
};

// DiagnosticsContracts copies everything here except release, so a new contract member has to be
// added there too if the diagnostics report should show it.
struct ProductContracts {
  std::string_view openapi_sha256;
  std::string_view agent_proto_sha256;
  std::string_view realtime_asyncapi_sha256;
  std::string_view realtime_event_catalog_sha256;
  // The two versions have no default value, so a ProductContracts declared without an initializer
  // holds indeterminate numbers; the built-in profile sets them to 2 and 1.
  std::uint32_t agent_protocol_version;
  std::uint32_t realtime_protocol_version;
  std::string_view server_openapi_version;
  std::string_view release;

  static constexpr std::string_view json_name = "ProductContracts";
  static constexpr auto json_fields = json::fields(
      json::field("openapi_sha256", &ProductContracts::openapi_sha256),
      json::field("agent_proto_sha256", &ProductContracts::agent_proto_sha256),
      json::field("realtime_asyncapi_sha256", &ProductContracts::realtime_asyncapi_sha256),
      json::field("realtime_event_catalog_sha256", &ProductContracts::realtime_event_catalog_sha256),
      json::field("agent_protocol_version", &ProductContracts::agent_protocol_version),
      json::field("realtime_protocol_version", &ProductContracts::realtime_protocol_version),
      json::field("server_openapi_version", &ProductContracts::server_openapi_version),
      json::field("release", &ProductContracts::release));
};

// A new member touches three places: the declaration, the json_fields list that decides what is
// written, and the positional initializer of PRODUCTION_PROFILE, at the matching position.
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

  static constexpr std::string_view json_name = "ProductProfile";
  // The nested structs are listed like the plain texts; each is written as an object by way of its
  // own json_fields.
  static constexpr auto json_fields = json::fields(
      json::field("environment_id", &ProductProfile::environment_id),
      json::field("product_name", &ProductProfile::product_name),
      json::field("workspace_name", &ProductProfile::workspace_name),
      json::field("vendor_name", &ProductProfile::vendor_name),
      json::field("network", &ProductProfile::network),
      json::field("projects", &ProductProfile::projects),
      json::field("links", &ProductProfile::links),
      json::field("compliance", &ProductProfile::compliance),
      json::field("contracts", &ProductProfile::contracts));
};

// A namespace-scope const is local to its source file by default; extern makes all users share the
// one object defined in product_profile.cpp.
extern const ProductProfile PRODUCTION_PROFILE;

}  // namespace vuru::core::api
