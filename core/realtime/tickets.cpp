#include "core/realtime/tickets.hpp"

#include <algorithm>
#include <vector>

#include "core/common/text.hpp"
#include "core/realtime/events.hpp"

namespace vuru::core::realtime {
namespace {

CoreError rejected(std::string code, std::string message, bool retryable = false) {
  return CoreError::realtime(std::move(code), std::move(message), retryable);
}

CoreError endpoint_mismatch() {
  return rejected("REALTIME_CONNECT_ENDPOINT_MISMATCH", "Realtime 连接地址不属于构建期可信入口");
}

// application/x-www-form-urlencoded pairs; empty segments give none.
std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // "+" is a space; "%2B" stays a plus, so the pluses go before the escapes are read.
  auto decode = [](std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string_view segment(query.data() + start, end - start);
    if (!segment.empty()) {
      const auto eq = segment.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(segment), std::string());
      } else {
        pairs.emplace_back(decode(segment.substr(0, eq)), decode(segment.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace

CoreResult<void> validate_ticket(const RealtimeConnectionTicketResponse& answer, const Timestamp& now) {
  if (answer.protocol_version != kProtocolVersion) {
    return rejected("REALTIME_TICKET_PROTOCOL_MISMATCH", "Realtime Ticket 协议版本不兼容");
  }
  if (trim_unicode_whitespace(answer.ticket).empty()) {
    return rejected("REALTIME_TICKET_EMPTY", "Server 返回了空 Realtime Ticket");
  }
  if (!(answer.expires_at > now)) {
    return rejected("REALTIME_TICKET_EXPIRED", "Server 返回的 Realtime Ticket 已经过期", true);
  }
  return {};
}

CoreResult<net::Url> resolve_connect_url(const net::Url& realtime_url, const RealtimeConnectionTicketResponse& answer) {
  auto parsed = net::Url::parse(answer.connect_url);
  if (!parsed || !parsed->has_host()) {
    return rejected("REALTIME_CONNECT_URL_INVALID", "Server 返回了无效 Realtime 连接地址");
  }
  const net::Url& url = *parsed;
  if (url.scheme() != realtime_url.scheme() || url.host() != realtime_url.host() ||
      url.port_or_default() != realtime_url.port_or_default() || url.path() != realtime_url.path() ||
      !url.username().empty() || url.has_password() || url.has_fragment()) {
    return endpoint_mismatch();
  }
  const auto pairs = url.query() ? form_pairs(*url.query()) : std::vector<std::pair<std::string, std::string>>{};
  if (pairs.empty()) {
    // A bare "?" carries no pair; the endpoint is rebuilt without it.
    auto base = net::Url::parse(url.scheme() + "://" +
                                (url.host().find(':') != std::string::npos ? "[" + url.host() + "]" : url.host()) +
                                (url.port() ? ":" + std::to_string(*url.port()) : std::string()) + url.path());
    if (!base) return rejected("REALTIME_CONNECT_URL_INVALID", "Server 返回了无效 Realtime 连接地址");
    return base->with_query_pairs({{"ticket", answer.ticket}});
  }
  if (pairs.size() == 1 && pairs[0].first == "ticket" && pairs[0].second == answer.ticket) return url;
  return rejected("REALTIME_CONNECT_QUERY_INVALID", "Realtime 连接地址包含非法查询参数");
}

}  // namespace vuru::core::realtime
