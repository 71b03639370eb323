#pragma once
// Credentials inside text: form pairs, URLs and free text (a message, a header value, a log line,
// an example written by hand), each judged by the one name test (core/credentials/names.hpp).
// Every other byte of the text stays.

#include <string>
#include <string_view>

#include "core/credentials/redacted.hpp"

namespace vuru::core::credentials {

// application/x-www-form-urlencoded text ("a=1&password=2", a query, a form body or example) with
// the value of each pair whose form-decoded name names a credential replaced by `escaped_marker`
// (written as given, so already form-escaped); with `plain` kept, a value plainly no secret
// (is_plain_credential_text, on the decoded name and value) stays. "&" and "=" stay as they were;
// an empty value hides nothing and stays empty.
Redacted redact_pairs(std::string_view pairs, std::string_view escaped_marker, PlainValues plain = PlainValues::hidden);

// `text` with each byte but the unreserved ones ("A-Za-z0-9-._~") as "%XX": a marker as a form or
// a query carries it.
std::string escape_form_value(std::string_view text);

// Each URL in the text (a run without blanks, quotes, angle brackets or backticks that holds "?",
// "#" or a user part) with the values of the credential pairs of its query and of its fragment
// replaced by `escaped_marker` (a fragment that holds a "?", a client-side route, has the pairs
// after it replaced), and so is the password of its user part ("https://user:pw@host").
// With `plain` kept, a pair's value that is plainly no secret (a paging token's) stays.
Redacted redact_urls(std::string_view text, std::string_view escaped_marker, PlainValues plain = PlainValues::hidden);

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
// value of a name, a pair or an element that is plainly no secret (core/credentials/values.hpp).
Redacted redact_text(std::string_view text, std::string_view marker, PlainValues plain = PlainValues::hidden);

}  // namespace vuru::core::credentials
