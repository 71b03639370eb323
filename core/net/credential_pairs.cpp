/*
 * Walks form-encoded text piece by piece between ampersands, swapping the value for the marker
 * where the decoded name is a credential's. Decoding serves the decision alone; the output is
 * built from the original bytes.
 */
#include "core/net/credential_pairs.hpp"

#include <algorithm>

#include "core/common/credential_names.hpp"
#include "core/net/credential_values.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::net {

RedactedPairs redact_credential_pairs(std::string_view pairs, std::string_view escaped_marker, PlainCredentialValues plain) {
  RedactedPairs out;
  out.text.reserve(pairs.size());
  std::size_t start = 0;
  // The bound includes the size so that the empty piece after a trailing "&" gets its round:
  // "a=1&" takes two, and start ends at 5.
  while (start <= pairs.size()) {
    const std::size_t end = std::min(pairs.find('&', start), pairs.size());
    const std::string_view piece = pairs.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    // A piece without "=", or with nothing after it, has no value to hide.
    const bool is_credential = equals != std::string_view::npos && equals + 1 < piece.size() && [&] {
      const auto pair = whatwg::parse_form_urlencoded(piece);
      if (pair.empty() || !is_credential_name(pair.front().first)) return false;
      return plain == PlainCredentialValues::hidden || !is_plain_credential_text(pair.front().first, pair.front().second);
    }();
    if (is_credential) {
      // Cut at the first "=", so "password=a=b" loses all of "a=b".
      out.text.append(piece.substr(0, equals + 1)).append(escaped_marker);
      ++out.count;
    } else {
      out.text.append(piece);
    }
    if (end < pairs.size()) out.text.push_back('&');
    start = end + 1;
  }
  return out;
}

}  // namespace vuru::core::net
