#pragma once
// Credentials inside free text (a message, a header value, an example written by hand), each
// judged by the one name test (core/common/credential_names.hpp). Used by the capture export for
// header values and messages and by the document portal for example texts that are neither JSON
// nor a form, so that both hide the same shapes. Every other byte of the text stays.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/credential_pairs.hpp"

namespace vuru::core::net {

struct RedactedText {
  std::string text;
  std::uint64_t count = 0;
};

// Each URL in the text (a run without blanks, quotes, angle brackets or backticks that holds "?",
// "#" or a user part) with the values of the credential pairs of its query and of its fragment
// replaced by `escaped_marker` (a fragment that holds a "?", a client-side route, has the pairs
// after it replaced), and so is the password of its user part ("https://user:pw@host").
RedactedText redact_credential_urls(std::string_view text, std::string_view escaped_marker);

// The text with, beside its URLs as above:
// - a line that starts with a credential name and ":" ("Authorization: Bearer x") keeping the
//   name and giving the rest of the line as `marker`;
// - a credential name followed by "=" or ":" in running text ("password=x", "token: x",
//   "\"secret\": \"x\"") giving its value (quoted, or up to a blank or punctuation) as `marker`,
//   percent-escaped after "=";
// - the text of an XML element with a credential name (any namespace prefix), and of every element
//   inside one, and the values of credential-named attributes, giving the XML-escaped `marker`;
// - the credentials of "Bearer" and "Basic" wherever they stand (a bearer word of lower-case
//   letters only, or a Basic value that is not base64 of "user:password", reads as prose and stays).
// A value that already is a marker stays as it is and is not counted; with `plain` kept, so does a
// value of a name, a pair or an element that is plainly no secret (core/net/credential_values.hpp).
RedactedText redact_credentials_in_text(std::string_view text, std::string_view marker,
                                        PlainCredentialValues plain = PlainCredentialValues::hidden);

}  // namespace vuru::core::net
