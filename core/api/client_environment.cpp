/*
 * Turns a ProductProfile into owned, parsed addresses and refuses one that breaks the connection
 * rules. resolve() parses the URLs, runs the checks and only then builds the environment, so a
 * caller gets either a complete value or the first error. The service and realtime validators each
 * put their own scheme, path and loopback rules around validate_url_common(). validate_runtime()
 * is a separate, later check, which grpc_channel() runs before it builds a channel.
 */
#include "core/api/client_environment.hpp"

#include "core/common/text.hpp"

namespace vuru::core::api {
namespace {

CoreError invalid(std::string message) { return CoreError::invalid_config(std::move(message)); }

std::string labelled(std::string_view label, std::string_view rest) {
  std::string out(label);
  out += rest;
  return out;
}

}  // namespace

CoreResult<ClientEnvironment> ClientEnvironment::builtin() { return resolve(PRODUCTION_PROFILE); }

CoreResult<ClientEnvironment> ClientEnvironment::resolve(const ProductProfile& profile) {
  std::string environment_id(profile.environment_id);
  // All four addresses are parsed before any rule runs, so a malformed realtime_url is reported
  // even when api_origin has a forbidden scheme.
  auto api = net::Url::parse(profile.network.api_origin);
  if (!api) return std::move(api).error();
  auto grpc = net::Url::parse(profile.network.grpc_endpoint);
  if (!grpc) return std::move(grpc).error();
  auto webhook = net::Url::parse(profile.network.webhook_origin);
  if (!webhook) return std::move(webhook).error();
  auto realtime = net::Url::parse(profile.network.realtime_url);
  if (!realtime) return std::move(realtime).error();

  if (auto r = validate_service_url("REST API", *api); !r) return std::move(r).error();
  if (auto r = validate_service_url("gRPC", *grpc); !r) return std::move(r).error();
  if (auto r = validate_service_url("Webhook", *webhook); !r) return std::move(r).error();
  if (auto r = validate_realtime_url(*realtime); !r) return std::move(r).error();
  if (is_blank(environment_id)) return invalid("客户端环境标识不能为空");
  if (is_blank(profile.network.grpc_authority) || is_blank(profile.network.grpc_tls_server_name)) {
    return invalid("gRPC Authority 和 TLS Server Name 不能为空");
  }

  // Filled by position, so the order must match the member declarations; swapping two neighbours
  // of the same type would still compile. The worker counts and the message limit are not listed
  // and keep their defaults of 32, 16 and 20 MiB.
  ClientEnvironment env{
      std::move(environment_id),
      std::move(api).value(),
      std::move(grpc).value(),
      std::string(profile.network.grpc_authority),
      std::string(profile.network.grpc_tls_server_name),
      std::move(webhook).value(),
      std::move(realtime).value(),
  };
  return env;
}

// The fields are public, so a copy can differ from what resolve() checked; this covers the limits,
// which resolve() does not look at, and the realtime address once more.
CoreResult<void> ClientEnvironment::validate_runtime() const {
  if (http_worker_count == 0) return invalid("HTTP Worker 数量必须大于 0");
  if (websocket_worker_count == 0) return invalid("WebSocket Worker 数量必须大于 0");
  if (grpc_message_limit == 0) return invalid("gRPC 消息限制必须大于 0");
  return validate_realtime_url(realtime_url);
}

CoreResult<void> ClientEnvironment::validate_service_url(std::string_view label, const net::Url& url) {
  if (url.scheme() != "https" && url.scheme() != "http") return invalid(labelled(label, " 地址仅支持 HTTP 或 HTTPS"));
  if (auto r = validate_url_common(label, url); !r) return r;
  // An empty path and a bare slash both pass; a path such as /v1 is refused.
  if (!url.path().empty() && url.path() != "/") return invalid(labelled(label, " 地址不能包含业务 Path"));
  // Plain HTTP would carry tokens in the clear; it is allowed only toward this machine.
  if (url.scheme() == "http" && !net::is_loopback_host(url.host())) {
    return invalid(labelled(label, " 地址仅在本机回环地址上允许使用 HTTP"));
  }
  return {};
}

CoreResult<void> ClientEnvironment::validate_url_common(std::string_view label, const net::Url& url) {
  if (!url.has_host()) return invalid(labelled(label, " 地址缺少主机名"));
  // has_password() is asked separately because a URL can hold a password with an empty user name.
  if (!url.username().empty() || url.has_password()) return invalid(labelled(label, " 地址不能包含用户名或密码"));
  if (url.has_fragment()) return invalid(labelled(label, " 地址不能包含 Fragment"));
  return {};
}

CoreResult<void> ClientEnvironment::validate_realtime_url(const net::Url& url) {
  if (url.scheme() != "wss" && url.scheme() != "ws") return invalid("Realtime 地址仅支持 WS 或 WSS");
  if (auto r = validate_url_common("Realtime", url); !r) return r;
  // This is an exact match, so /v1/connect/ with a trailing slash is refused.
  if (url.path() != "/v1/connect") return invalid("Realtime Path 必须为 /v1/connect");
  if (url.has_query()) return invalid("Realtime 基础地址不能预置 Ticket 或其他查询参数");
  // Plain WS would carry the connection ticket in the clear; it is allowed only toward this machine.
  if (url.scheme() == "ws" && !net::is_loopback_host(url.host())) {
    return invalid("Realtime 地址仅在本机回环地址上允许使用 WS");
  }
  return {};
}

}  // namespace vuru::core::api
