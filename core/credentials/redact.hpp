#pragma once
// The entries of the credential rules, one per kind of input, used alike by the capture's safe
// copies and export, the document portal, the logs and the diagnostics report. Each hides what the
// rules of names (core/credentials/names.hpp) and shapes (core/credentials/text.hpp) find, writes
// `marker` in its place (percent-escaped inside a URL or a form, XML-escaped inside markup) and
// keeps every other byte. With `plain` kept, a value under a credential name that is plainly no
// secret (core/credentials/values.hpp) stays shown.

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/credentials/redacted.hpp"

namespace vuru::core::credentials {

// JSON text: each credential member's value (with `plain` kept, each scalar of it that is not
// plain) becomes the marker, and each other string value is read as a free text (below). Member
// order, layout and number texts stay. None when the text is not one JSON value.
std::optional<Redacted> redact_json_document(std::string_view text, std::string_view marker, PlainValues plain);

// Any text: JSON (as above), a form ("a=1&password=2", no blanks, no URL), an HTTP message (its
// head as running text, its body as a free text again) or running text (redact_text).
Redacted redact_free_text(std::string_view text, std::string_view marker, PlainValues plain);

// One header of an HTTP message: a credential header's whole value becomes the marker (with
// `plain` kept, unless it is plain), any other value is read as a free text.
Redacted redact_header_value(std::string_view name, std::string_view value, std::string_view marker,
                             PlainValues plain);

// One URL or a text of URLs: user part, query and fragment pairs.
Redacted redact_url(std::string_view url, std::string_view marker, PlainValues plain);

// Whether a scalar found under the credential name `name` is plainly no secret: booleans, nulls,
// plain texts, numbers of settings ("session_timeout") and any value of a paging token.
bool keeps_plain_scalar(std::string_view name, const boost::json::value& scalar);

}  // namespace vuru::core::credentials
