#pragma once
// IP address text for the certificate and extractor tools (private to this folder): strict parsing
// and the canonical writing of RFC 5952.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuru::core::toolbox::detail {

// Four decimal parts 0 to 255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
// The RFC 4291 text forms, optionally ending in dotted IPv4; no zone, brackets or prefix length.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

std::string format_ipv4(const std::array<std::uint8_t, 4>& address);
// Lower-case groups without leading zeros, the longest run of two or more zero groups (the first of
// equal runs) as "::", and an IPv4-mapped address as "::ffff:" and dotted decimal.
std::string format_ipv6(const std::array<std::uint8_t, 16>& address);

}  // namespace vuru::core::toolbox::detail
