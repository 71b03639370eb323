// decode_item_raw: a stored item made displayable. Pure; no I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/hex_digits.hpp"
#include "base/utf8.hpp"
#include "core/common/base64.hpp"
#include "core/common/utf8.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// U+0000-U+001F and U+007F-U+009F other than TAB, LF and CR.
void append_control_escape(std::string& out, unsigned code_point) {
  switch (code_point) {
    case 0x09:
      out += "\\t";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0D:
      out += "\\r";
      return;
    default:
      out += "\\u{00";
      append_hex_byte(out, static_cast<unsigned char>(code_point), kUpperHexDigits);
      out += "}";
  }
}

// The display text of one decoded header name or value.
std::string header_display_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Validity is decided for the whole text. One malformed byte sends everything to the byte loop
  // below, where well-formed multi-byte characters are escaped too: 41 C3 A9 FF gives
  // A\xC3\xA9\xFF.
  if (core::is_valid_utf8(bytes)) {
    for (std::size_t i = 0; i < bytes.size();) {
      // Checked above: a well-formed character starts at every step.
      const Utf8Character c = *decode_utf8_character(bytes.substr(i));
      if (c.scalar < 0x20 || (c.scalar >= 0x7F && c.scalar <= 0x9F)) {
        append_control_escape(out, static_cast<unsigned>(c.scalar));
      } else {
        // Copies the character's original bytes. A backslash is copied as it is, so the display
        // text cannot be turned back into bytes for certain.
        out.append(bytes.substr(i, c.length));
      }
      i += c.length;
    }
    return out;
  }
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes take the hex form here as well: a TAB shows as \x09, not \t.
    if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(c);
    } else {
      out += "\\x";
      append_hex_byte(out, byte, kUpperHexDigits);
    }
  }
  return out;
}

}  // namespace

// Takes the item by value so its members can be moved into the detail. The first part that is not
// canonical Base64 ends the call with an error; no partial detail is returned.
CoreResult<WebhookInboxItemDetail> decode_item_raw(WebhookInboxItemRawResponse raw) {
  std::vector<WebhookInboxItemHeader> headers;
  std::vector<WebhookStoredHeader> raw_headers;
  headers.reserve(raw.headers.size());
  raw_headers.reserve(raw.headers.size());
  for (const auto& header : raw.headers) {
    auto name = base64_decode_canonical(header.name_base64);
    if (!name) return CoreError::webhook(std::string(kHeaderNameEncodingInvalid));
    auto value = base64_decode_canonical(header.value_base64);
    if (!value) return CoreError::webhook(std::string(kHeaderValueEncodingInvalid));
    // The display texts have to be made before the next line moves the decoded bytes away.
    headers.push_back(WebhookInboxItemHeader{header_display_text(*name), header_display_text(*value)});
    raw_headers.push_back(WebhookStoredHeader{std::move(*name), std::move(*value)});
  }
  auto body = base64_decode_canonical(raw.body_base64);
  if (!body) return CoreError::webhook(std::string(kBodyEncodingInvalid));

  std::optional<std::string> body_text;
  // NUL is valid UTF-8, so it needs its own test. An empty body gives a present but empty text; a
  // binary one leaves body_text absent, with body_base64 still carrying it.
  if (body->find('\0') == std::string::npos && core::is_valid_utf8(*body)) body_text = std::move(*body);

  // Built before path and query are moved from below: "/a" with "x=1" gives "/a?x=1", and an empty
  // query adds no "?".
  std::string path_and_query = raw.query.empty() ? raw.path : raw.path + "?" + raw.query;
  // The values are matched to members by position, so this order must follow the declaration of
  // WebhookInboxItemDetail.
  return WebhookInboxItemDetail{std::move(raw.summary),
                                std::move(raw.host),
                                std::move(raw.path),
                                std::move(raw.query),
                                std::move(path_and_query),
                                std::move(headers),
                                std::move(raw.body_base64),
                                std::move(body_text),
                                std::move(raw.payload_hash_sha256),
                                std::move(raw_headers)};
}

}  // namespace vuru::core::webhook_inbox
