/*
 * Redacts text whose form is not known beforehand, and also header values, URLs and JSON
 * documents. free_text tries the most structured reading first: JSON, then form pairs, then an
 * HTTP message split into head and body, and last running text. It and json_document call each
 * other, since a JSON string may itself hold JSON, a form or a whole message.
 */
#include "core/credentials/redact.hpp"

#include <string>

#include "core/common/http_token.hpp"
#include "core/credentials/json.hpp"
#include "core/credentials/names.hpp"
#include "core/credentials/text.hpp"
#include "core/credentials/values.hpp"

namespace vuru::core::credentials {
namespace {

// Where the body of a text that starts with an HTTP head (a request or status line, or a header
// line, then lines up to a blank one) begins.
std::optional<std::size_t> message_body_at(std::string_view text) {
  const std::string_view first_line = text.substr(0, text.find('\n'));
  const std::size_t space = first_line.find(' ');
  const std::size_t colon = first_line.find(':');
  const bool starts_head = first_line.starts_with("HTTP/") ||
                           (space != std::string_view::npos && first_line.find(" HTTP/", space) != std::string_view::npos) ||
                           (colon != std::string_view::npos && colon > 0 && is_http_token(first_line.substr(0, colon)));
  if (!starts_head) return std::nullopt;
  for (std::string_view blank : {"\r\n\r\n", "\n\n"}) {
    // The offset points past the blank line: in "A: b\n\nc" the blank is found at 4 and has 2
    // bytes, so the body starts at 6, the place of "c".
    if (const std::size_t at = text.find(blank); at != std::string_view::npos) return at + blank.size();
  }
  return std::nullopt;
}

Redacted free_text(std::string_view text, std::string_view marker, PlainValues plain, bool may_hold_head);

std::optional<Redacted> json_document(std::string_view text, std::string_view marker, PlainValues plain) {
  // The strings inside are texts of their own, each shorter than this one.
  const auto rewrite = [&](std::string_view inner) -> std::optional<std::string> {
    Redacted redacted = free_text(inner, marker, plain, true);
    // The texts are compared, not the count, so a string that comes out unchanged keeps its
    // escapes as written and is not counted.
    if (redacted.text == inner) return std::nullopt;
    return std::move(redacted.text);
  };
  return redact_json_text(text, marker, plain == PlainValues::kept ? keeps_plain_scalar : nullptr, rewrite);
}

Redacted free_text(std::string_view text, std::string_view marker, PlainValues plain, bool may_hold_head) {
  // JSON without a quote has no member name or string to redact, so the parse is skipped. Text
  // that fails to parse falls through to the readings below.
  if (text.find('"') != std::string_view::npos) {
    if (auto json = json_document(text, marker, plain)) return std::move(*json);
  }
  // A connection string ("Server=x;Pwd=y") is no form: its pairs are read as running text.
  if (text.find('=') != std::string_view::npos && text.find_first_of(" \t\r\n;") == std::string_view::npos &&
      text.find("://") == std::string_view::npos) {
    return redact_pairs(text, escape_form_value(marker), plain);
  }
  if (const auto body_at = may_hold_head ? message_body_at(text) : std::nullopt) {
    Redacted head = redact_text(text.substr(0, *body_at), marker, plain);
    // The false keeps the body from being split again at a blank line of its own; it is still
    // tried as JSON and as form pairs.
    Redacted body = free_text(text.substr(*body_at), marker, plain, false);
    head.text += body.text;
    head.count += body.count;
    return head;
  }
  return redact_text(text, marker, plain);
}

}  // namespace

bool keeps_plain_scalar(std::string_view name, const boost::json::value& scalar) {
  if (scalar.is_bool() || scalar.is_null()) return true;
  if (const auto* text = scalar.if_string()) return is_plain_credential_text(name, *text);
  // Numbers are what is left here: 4096 under "max_tokens" stays, 1234 under "password" becomes
  // the marker.
  return is_paging_token_name(name) || is_setting_name(name);
}

std::optional<Redacted> redact_json_document(std::string_view text, std::string_view marker, PlainValues plain) {
  return json_document(text, marker, plain);
}

Redacted redact_free_text(std::string_view text, std::string_view marker, PlainValues plain) {
  return free_text(text, marker, plain, true);
}

Redacted redact_header_value(std::string_view name, std::string_view value, std::string_view marker,
                             PlainValues plain) {
  if (!is_credential_name(name)) return redact_free_text(value, marker, plain);
  if (plain == PlainValues::kept && is_plain_credential_text(name, value)) return {std::string(value), 0};
  // A value that already is the marker counts as 0, so redacting the same header twice does not
  // report a second replacement.
  if (value == marker) return {std::string(value), 0};
  return {std::string(marker), 1};
}

Redacted redact_url(std::string_view url, std::string_view marker, PlainValues plain) {
  // The marker becomes part of the URL, so it goes in percent-escaped; a raw "&" or "#" in it
  // would change how the URL is split.
  return redact_urls(url, escape_form_value(marker), plain);
}

}  // namespace vuru::core::credentials
