#include <absl/synchronization/mutex.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "core/api/client_environment.hpp"
#include "core/api/grpc_lock_checks.hpp"
#include "core/api/web_pki_roots.hpp"

namespace vuru::core::api {
namespace {

constexpr int kConnectTimeoutMs = 10'000;
constexpr int kKeepaliveIntervalMs = 30'000;
constexpr int kKeepaliveTimeoutMs = 10'000;

// gRPC C++ takes "host:port" targets; the endpoint is an http(s) URL whose port defaults by scheme.
std::optional<std::string> channel_target(const net::Url& url) {
  if (!url.has_host()) return std::nullopt;
  auto port = url.port_or_default();
  if (!port) return std::nullopt;
  std::string host = url.host();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "dns:///" + host + ":" + std::to_string(*port);
}

}  // namespace

void relax_grpc_lock_checks() noexcept { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

CoreResult<GrpcChannel> ClientEnvironment::grpc_channel(std::optional<std::string> extra_root_pem) const {
  relax_grpc_lock_checks();
  if (auto r = validate_runtime(); !r) return std::move(r).error();
  const std::string address = grpc_endpoint.serialization();
  auto target = channel_target(grpc_endpoint);
  if (!target || (grpc_endpoint.scheme() != "https" && grpc_endpoint.scheme() != "http")) {
    return CoreError::invalid_config("gRPC地址无效（" + address + "）：invalid URI");
  }

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(static_cast<int>(grpc_message_limit));
  args.SetMaxSendMessageSize(static_cast<int>(grpc_message_limit));
  // The shortest time a connection attempt gets (TCP connect plus TLS handshake).
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, kConnectTimeoutMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveIntervalMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // Like the REST client, the channel never goes through a proxy: grpc_proxy, https_proxy and
  // http_proxy would otherwise divert the agent's stream and its bearer metadata.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);

  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (grpc_endpoint.scheme() == "https") {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = std::string(web_pki_roots_pem());
    if (extra_root_pem) tls.pem_root_certs += "\n" + *extra_root_pem;
    credentials = grpc::SslCredentials(tls);
    if (!credentials) return GrpcTransportError{"TLS credentials could not be created"};
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  // Creating the channel does not connect; the first stream does.
  auto channel = grpc::CreateCustomChannel(*target, credentials, args);
  if (!channel) return CoreError::invalid_config("gRPC地址无效（" + address + "）：invalid URI");
  return GrpcChannel{std::move(channel), grpc_message_limit};
}

}  // namespace vuru::core::api
