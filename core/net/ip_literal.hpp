#pragma once
// The strict IP address text that filters and rule checks accept: dotted-decimal IPv4 of four
// parts 0 to 255 without leading zeros, or the RFC 4291 IPv6 text forms (optionally ending in
// dotted IPv4); no brackets, port, prefix length or zone. The whole text must be the address.

#include <optional>
#include <string_view>

namespace vuru::core::net {

enum class IpFamily { v4, v6 };

// The family of an address text, or none when the text is no such address.
std::optional<IpFamily> ip_literal_family(std::string_view text);

}  // namespace vuru::core::net
