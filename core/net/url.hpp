#pragma once
// An absolute URL as the client's rules need it: parsed with Boost.URL (RFC 3986) and normalised
// toward the WHATWG results the client relies on: scheme and host lower-cased, the default port of
// a special scheme dropped, and a path of at least "/" for http, https, ws and wss.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"

namespace vuru::core::net {

class Url {
 public:
  // Parses an absolute URL. Characters a URL may not hold literally (spaces, quotes, angle
  // brackets, non-ASCII bytes, a stray "%") are percent-encoded first, as a browser would.
  static Result<Url, UrlError> parse(std::string_view text);

  // Resolves a relative reference against this URL (dot segments removed).
  Result<Url, UrlError> join(std::string_view reference) const;

  // This URL's scheme and authority with `target` as path and query, for a request forwarded to
  // this origin. The target is kept byte for byte: no dot segment is removed, no escape decoded,
  // re-cased or added ("%zz" stays), no slash merged. Only bytes no request line can carry (C0
  // controls, space, DEL, bytes from 0x80) are percent-encoded. The host and port are this URL's
  // whatever the target holds ("//evil.example/x" is a path). Fails when the target does not
  // begin with "/" or holds "#".
  Result<Url, UrlError> with_request_target(std::string_view target) const;
  // The path and query as a request line carries them.
  std::string request_target() const;

  const std::string& serialization() const noexcept { return text_; }
  const std::string& scheme() const noexcept { return scheme_; }
  bool has_host() const noexcept { return !host_.empty(); }
  const std::string& host() const noexcept { return host_; }  // IPv6 without brackets
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // The explicit port or the scheme's default (80/443 for http(s) and ws(s)).
  std::optional<std::uint16_t> port_or_default() const noexcept;
  const std::string& username() const noexcept { return username_; }
  bool has_password() const noexcept { return has_password_; }
  const std::string& path() const noexcept { return path_; }
  bool has_query() const noexcept { return query_.has_value(); }
  const std::optional<std::string>& query() const noexcept { return query_; }
  bool has_fragment() const noexcept { return fragment_.has_value(); }

  // Appends name=value pairs with the application/x-www-form-urlencoded serialiser, continuing an
  // existing query with "&". An empty list changes nothing.
  Url with_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) const;

  bool operator==(const Url& other) const noexcept { return text_ == other.text_; }

 private:
  static Result<Url, UrlError> from_normalised(std::string text);

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string username_;
  bool has_password_ = false;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// application/x-www-form-urlencoded byte serialisation: letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX" with upper-case hex digits.
std::string form_urlencode(std::string_view text);

// Percent-encodes one path segment so that it cannot add segments, a query or a fragment.
std::string encode_path_segment(std::string_view segment);

// True for "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace vuru::core::net
