#pragma once
// ClientEnvironment: the validated, parsed form of a ProductProfile that the native side uses.
// Immutable once built; copy it by value.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/product_profile.hpp"
#include "core/error/core_error.hpp"
#include "core/net/url.hpp"

namespace grpc {
class Channel;
}

namespace vuru::core::api {

// The lazily connecting channel to the tunnel service and the message limit its streams use.
struct GrpcChannel {
  std::shared_ptr<grpc::Channel> channel;
  std::size_t message_limit = 0;
};

struct ClientEnvironment {
  static constexpr std::size_t kHttpWorkerCount = 32;
  static constexpr std::size_t kWebSocketWorkerCount = 16;
  static constexpr std::size_t kGrpcMessageLimit = 20 * 1024 * 1024;

  std::string environment_id;
  net::Url api_origin;
  net::Url grpc_endpoint;
  std::string grpc_authority;
  std::string grpc_tls_server_name;
  net::Url webhook_origin;
  net::Url realtime_url;
  std::size_t http_worker_count = kHttpWorkerCount;
  std::size_t websocket_worker_count = kWebSocketWorkerCount;
  std::size_t grpc_message_limit = kGrpcMessageLimit;

  // resolve(PRODUCTION_PROFILE).
  static CoreResult<ClientEnvironment> builtin();
  // Parses the four URLs (CoreError::Url on failure), then applies the rules in order; the first
  // broken rule gives CoreError::InvalidConfig with its message.
  static CoreResult<ClientEnvironment> resolve(const ProductProfile& profile);

  CoreResult<void> validate_runtime() const;
  static CoreResult<void> validate_realtime_url(const net::Url& url);
  static CoreResult<void> validate_service_url(std::string_view label, const net::Url& url);
  static CoreResult<void> validate_url_common(std::string_view label, const net::Url& url);

  // Builds the channel to grpc_endpoint without connecting. `extra_root_pem` adds a trusted root
  // next to the built-in public roots; only test code passes one (the shipped program never does).
  CoreResult<GrpcChannel> grpc_channel(std::optional<std::string> extra_root_pem = std::nullopt) const;
};

}  // namespace vuru::core::api
