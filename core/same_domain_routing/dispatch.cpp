/*
 * Decides whether a browser's request may reach a local target, and refuses with a short
 * plain-text answer when it may not. A CONNECT yields either that refusal or the looked-up route
 * with its token, while a plain-HTTP request goes on to race_forwarding, which supplies the
 * answer. Both paths ask the route table and keep a failed lookup (400) apart from a host without
 * a route (403).
 */
#include "core/same_domain_routing/dispatch.hpp"

namespace vuru::core::same_domain_routing {
namespace {

constexpr std::string_view kConnectNoAuthority = "CONNECT 缺少目标 Authority";
constexpr std::string_view kConnectPortRefused = "Vexlin Vuru 只允许精确项目域名的 443 CONNECT";
constexpr std::string_view kConnectHostInvalid = "CONNECT 目标域名无效";
constexpr std::string_view kConnectNotRouted = "CONNECT 目标不在 Vexlin Vuru 允许列表中";
constexpr std::string_view kNotRouted = "该域名不在 Vexlin Vuru 本机路由允许列表中";

}  // namespace

ConnectDecision admit_connect(const ProxyRequestHead& request, const LocalRouteTable& table) {
  const RequestTarget target = split_request_target(request.target);
  std::optional<AuthorityParts> authority;
  if (target.authority && !target.authority->empty()) {
    authority = parse_http_authority(*target.authority);
  } else {
    // A CONNECT names its target as bare `host:port` and not as a URL, so without a split-off
    // authority the remaining text is parsed as one.
    authority = parse_http_authority(target.path_and_query);
  }
  if (!authority) return plain_text_response(400, std::string(kConnectNoAuthority));
  if (authority->port != 443) return plain_text_response(403, std::string(kConnectPortRefused));
  auto host = normalize_route_hostname(authority->host);
  if (!host) return plain_text_response(400, std::string(kConnectHostInvalid));
  auto found = table.lookup(*host);
  if (!found) return plain_text_response(400, std::string(kConnectHostInvalid));
  if (!*found) return plain_text_response(403, std::string(kConnectNotRouted));
  return std::move(**found);
}

boost::asio::awaitable<ProxyResponse> handle_proxy_request(ProxyRequestHead request, RequestBodyReader* body,
                                                           ProxyServiceContext context,
                                                           const AnswerBudget::HeldAnswer* held,
                                                           BrowserSide* browser) {
  auto host = proxy_request_host(request);
  if (!host) co_return plain_text_response(400, std::move(host).error().message);
  auto found = context.route_table->lookup(*host);
  if (!found) co_return plain_text_response(400, std::string(kProxyHostInvalid));
  if (!*found) co_return plain_text_response(403, std::string(kNotRouted));
  RouteLookup lookup = std::move(**found);
  std::string path_and_query = split_request_target(request.target).path_and_query;
  if (path_and_query.empty()) path_and_query = "/";
  // Braced initialisers run left to right: addressed_authority reads the request after its method
  // has been moved out but before its headers are. Reordering the fields would hand it a request
  // already emptied of headers.
  ForwardRequest forward{std::move(request.method), addressed_authority(request), std::move(request.headers), body,
                         held, browser};
  co_return co_await race_forwarding(std::move(forward), std::move(path_and_query), std::move(lookup.route),
                                     std::move(lookup.token), std::move(context.shutdown), "http",
                                     std::move(context.forward));
}

}  // namespace vuru::core::same_domain_routing
