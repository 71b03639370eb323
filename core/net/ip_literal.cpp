#include "core/net/ip_literal.hpp"

#include <arpa/inet.h>

#include <string>

namespace vuru::core::net {

std::optional<IpFamily> ip_literal_family(std::string_view text) {
  // inet_pton reads up to the first NUL; an embedded one would hide whatever follows it.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  unsigned char buffer[16];
  if (inet_pton(AF_INET, terminated.c_str(), buffer) == 1) return IpFamily::v4;
  if (inet_pton(AF_INET6, terminated.c_str(), buffer) == 1) return IpFamily::v6;
  return std::nullopt;
}

}  // namespace vuru::core::net
