#pragma once
// WhatwgUrl: an absolute URL parsed and serialised by the WHATWG URL Standard's basic URL parser
// (no base URL), the form browsers give: special schemes (http, https, ws, wss, ftp, file) with
// lower-cased hosts, IDNA (UTS #46 through ICU), IPv4 numbers in any base, compressed IPv6, the
// default port dropped, dot segments resolved and each component percent-encoded by its set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vuru::core::net::whatwg {

struct WhatwgUrl {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised (IPv6 in brackets); empty for file:///
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Nothing for a text that is not an absolute URL.
  static std::optional<WhatwgUrl> parse(std::string_view input);

  std::string serialize() const;
  std::string serialized_path() const;
  bool is_special() const;
};

// http, https, ws, wss, ftp and file: the schemes whose URLs have a host and a hierarchical path.
bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded: pairs from a query ("+" as space, escapes decoded, invalid
// UTF-8 as U+FFFD, empty pieces skipped) and a query from pairs.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);
// The same pairs with the decoded bytes as they are, so that serialising them gives every byte
// back (%FE stays %FE).
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded_bytes(std::string_view query);
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// The host parser for special schemes (percent-decoding, IDNA domain-to-ASCII, forbidden code
// points, IPv4 in any base, bracketed IPv6): the serialised host and what kind of host it is, or
// nothing when the text is not a valid host.
struct ParsedHost {
  enum class Kind { domain, ipv4, ipv6 };
  std::string serialized;  // IPv6 in brackets
  Kind kind = Kind::domain;
};
std::optional<ParsedHost> parse_special_host(std::string_view input);


}  // namespace vuru::core::net::whatwg
