#include "core/capture/export.hpp"

#include <array>

#include "core/capture/text_forms.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::capture {

namespace {

constexpr std::array<std::string_view, 12> kSensitiveKeys = {
    "authorization", "proxyauthorization", "cookie", "setcookie", "password",   "passwd",
    "secret",        "token",              "session", "apikey",   "privatekey", "signature"};

std::uint64_t redact_pairs(detail::FormPairs& pairs) {
  std::uint64_t count = 0;
  for (auto& [name, value] : pairs) {
    if (!is_sensitive_name(name)) continue;
    value = std::string(kRedacted);
    ++count;
  }
  return count;
}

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

bool is_sensitive_name(std::string_view name) {
  std::string normalised;
  normalised.reserve(name.size());
  for (const char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) normalised.push_back(c);
    else if (c >= 'A' && c <= 'Z') normalised.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  for (const std::string_view key : kSensitiveKeys)
    if (normalised.find(key) != std::string::npos) return true;
  return false;
}

RedactedText redact_query(std::string_view path_and_query) {
  const std::size_t mark = path_and_query.find('?');
  if (mark == std::string_view::npos) return {std::string(path_and_query), 0};
  // The decoded bytes are kept as they are, so that the serializer writes back the same escapes
  // for bytes that are not UTF-8 (%FE stays %FE, as raw mode shows it).
  detail::FormPairs pairs = net::whatwg::parse_form_urlencoded_bytes(path_and_query.substr(mark + 1));
  const std::uint64_t count = redact_pairs(pairs);
  std::string text(path_and_query.substr(0, mark + 1));
  text.append(detail::serialize_form_urlencoded(pairs));
  return {std::move(text), count};
}

RedactedText display_url(const CaptureRecord& record, CaptureExportMode mode) {
  RedactedText path = mode == CaptureExportMode::safe ? redact_query(record.public_path_and_query)
                                                       : RedactedText{record.public_path_and_query, 0};
  return {record.public_scheme + "://" + record.public_host + path.text, path.count};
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
    if (mode == CaptureExportMode::safe && is_sensitive_name(header.name)) {
      out.text.append(kRedacted);
      ++out.count;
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
    std::optional<boost::json::value> parsed = detail::parse_json_document(body.bytes);
    if (!parsed) return {std::string(kRedactedInvalidJsonBody), 1};
    const std::uint64_t count = redact_json_value(*parsed);
    // Writing an indented value back cannot fail here, so the INVALID_JSON marker is never needed.
    return {detail::indented_json(*parsed), count};
  }
  if (*media == "application/x-www-form-urlencoded") {
    detail::FormPairs pairs = net::whatwg::parse_form_urlencoded_bytes(body.bytes);
    const std::uint64_t count = redact_pairs(pairs);
    return {detail::serialize_form_urlencoded(pairs), count};
  }
  return {std::string(kRedactedUnstructuredBody), 1};
}

std::uint64_t redact_json_value(boost::json::value& value) {
  std::uint64_t count = 0;
  if (auto* object = value.if_object()) {
    for (auto& member : *object) {
      if (is_sensitive_name(member.key())) {
        member.value() = boost::json::string(kRedacted);
        ++count;
      } else {
        count += redact_json_value(member.value());
      }
    }
  } else if (auto* array = value.if_array()) {
    for (auto& element : *array) count += redact_json_value(element);
  }
  return count;
}

}  // namespace vuru::core::capture
