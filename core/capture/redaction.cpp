#include "core/capture/export.hpp"

#include "base/utf8.hpp"
#include "core/capture/text_forms.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/credentials/json.hpp"
#include "core/credentials/names.hpp"
#include "core/credentials/redact.hpp"
#include "core/credentials/text.hpp"

namespace vuru::core::capture {

namespace {

// The marker as a form value reads it back: "<REDACTED>" escaped.
constexpr std::string_view kEscapedRedacted = "%3CREDACTED%3E";

// `pairs` ("a=1&b=2") with the value of each pair whose name is sensitive replaced by the escaped
// marker; every other byte stays as it was.
RedactedText redact_pairs_in_place(std::string_view pairs) { return credentials::redact_pairs(pairs, kEscapedRedacted); }

std::optional<std::string> media_type(const std::vector<CaptureHeaderLine>& headers) {
  for (const auto& header : headers) {
    if (!ascii_iequals(header.name, "content-type")) continue;
    const std::string value = decode_utf8_lossy(header.value);
    const std::string_view trimmed = trim_unicode_whitespace(value);
    return ascii_lower(trim_unicode_whitespace(trimmed.substr(0, trimmed.find(';'))));
  }
  return std::nullopt;
}

}  // namespace

bool is_sensitive_name(std::string_view name) { return credentials::is_credential_name(name); }

RedactedText redact_free_text(std::string_view text) {
  return credentials::redact_free_text(text, kRedacted, credentials::PlainValues::hidden);
}

RedactedText redact_header_value(std::string_view name, std::string_view value) {
  return credentials::redact_header_value(name, value, kRedacted, credentials::PlainValues::hidden);
}

RedactedText redact_query(std::string_view path_and_query) {
  // Only the marked values change: every other byte of the query stays as sent, so that the URL
  // still names what the client asked for.
  return credentials::redact_url(path_and_query, kRedacted, credentials::PlainValues::hidden);
}

RedactedText display_url(const CaptureRecord& record, CaptureExportMode mode) {
  RedactedText path = mode == CaptureExportMode::safe ? redact_query(record.public_path_and_query)
                                                       : RedactedText{record.public_path_and_query, 0};
  return {record.public_scheme + "://" + record.public_host + path.text, path.count};
}

std::string escape_non_text_bytes(std::string_view bytes, bool& changed) {
  changed = false;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // One well-formed character at a time; a byte that starts none is escaped on its own.
    if (const auto character = decode_utf8_character(bytes.substr(i))) {
      const std::string_view one = bytes.substr(i, character->length);
      if (one != "\t" && header_text(one)) {
        out.append(one);
        i += one.size();
        continue;
      }
    }
    changed = true;
    append_percent_escape(out, static_cast<unsigned char>(bytes[i]));
    ++i;
  }
  return out;
}

std::optional<std::string> header_text(std::string_view bytes) {
  if (!core::is_valid_utf8(bytes)) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 && c != '\t') return std::nullopt;
    if (c == 0x7F) return std::nullopt;
    // U+0080..U+009F are encoded as 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) return std::nullopt;
  }
  return std::string(bytes);
}

RedactedText render_header_lines(const std::vector<CaptureHeaderLine>& headers, CaptureExportMode mode) {
  RedactedText out;
  for (const auto& header : headers) {
    if (!out.text.empty()) out.text.append("\r\n");
    out.text.append(detail::escape_header_bytes(header.name, detail::HexCase::upper)).append(": ");
    if (mode == CaptureExportMode::safe) {
      const RedactedText value = redact_header_value(header.name, header.value);
      out.text.append(detail::escape_header_bytes(value.text, detail::HexCase::upper));
      out.count += value.count;
    } else {
      out.text.append(detail::escape_header_bytes(header.value, detail::HexCase::upper));
    }
  }
  return out;
}

RedactedText render_body_text(const CaptureBody& body, const std::vector<CaptureHeaderLine>& headers,
                              CaptureExportMode mode) {
  if (body.total_size == 0) return {};
  if (mode == CaptureExportMode::safe) return redact_body(body, headers);
  if (core::is_valid_utf8(body.bytes) && body.bytes.find('\0') == std::string::npos) return {body.bytes, 0};
  return {detail::hex_dump(body.bytes), 0};
}

RedactedText redact_body(const CaptureBody& body, const std::vector<CaptureHeaderLine>& headers) {
  if (body.truncated) return {std::string(kRedactedTruncatedBody), 1};
  const std::optional<std::string> media = media_type(headers);
  if (!media) return {std::string(kRedactedUnstructuredBody), 1};
  if (*media == "application/json" || media->ends_with("+json")) {
    // Only the marked values change: member order, layout and each number's text stay as sent,
    // so the body still reads as the one captured (and a command built from it sends that body).
    std::optional<RedactedText> redacted =
        credentials::redact_json_document(body.bytes, kRedacted, credentials::PlainValues::hidden);
    if (!redacted) return {std::string(kRedactedInvalidJsonBody), 1};
    return std::move(*redacted);
  }
  if (*media == "application/x-www-form-urlencoded") {
    // A form reader takes an escape for the byte it names: bytes that are not text are shown as
    // escapes, so the copy stays text and still says what was sent.
    RedactedText redacted = redact_pairs_in_place(body.bytes);
    bool escaped = false;
    redacted.text = escape_non_text_bytes(redacted.text, escaped);
    return redacted;
  }
  return {std::string(kRedactedUnstructuredBody), 1};
}

std::uint64_t redact_json_value(boost::json::value& value) { return credentials::redact_json_members(value, kRedacted); }

}  // namespace vuru::core::capture
