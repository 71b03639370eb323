/*
 * Prepares a capture record for display: the query split into fields, headers escaped to text, and
 * each body given a kind and a readable form. fetch_capture_detail reads the record and
 * build_detail_view fills the view from it. For bodies, the content type found in the headers goes
 * to classify_body, which falls back to looking at the bytes when the type is missing or not
 * recognised. `formatted` tells whether the content could be shown in the full form of its kind.
 */
#include "core/capture/detail_view.hpp"

#include "core/capture/export.hpp"
#include "core/capture/request_debugger.hpp"
#include "core/capture/text_forms.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::capture {

namespace {

constexpr std::string_view kContentType = "content-type";


// The media type: before the first ";", trimmed, ASCII lower-cased.
std::string media_type_of(std::string_view content_type) {
  // Without a ";" the whole value is used. "Application/JSON ; charset=utf-8" gives
  // "application/json".
  return ascii_lower(trim_unicode_whitespace(content_type.substr(0, content_type.find(';'))));
}

// Expects the result of media_type_of. The order matters: text/xml and text/html must be tested
// before the "text/" prefix, or they would end up as plain text. "image/svg+xml" is xml by its
// suffix; "image/png" gives none, and the caller then looks at the bytes.
std::optional<CaptureBodyKind> kind_by_media_type(std::string_view media) {
  if (media == "application/json" || media.ends_with("+json")) return CaptureBodyKind::json;
  if (media == "text/xml" || media == "application/xml") return CaptureBodyKind::xml;
  if (media == "application/x-www-form-urlencoded") return CaptureBodyKind::form;
  if (media.ends_with("+xml")) return CaptureBodyKind::xml;
  if (media == "text/html") return CaptureBodyKind::html;
  if (media.starts_with("text/")) return CaptureBodyKind::text;
  if (media == "application/graphql" || media == "application/javascript" || media == "application/ecmascript" ||
      media == "application/sql")
    return CaptureBodyKind::text;
  return std::nullopt;
}

// Chooses between text and hex only, so JSON sent without a content type is shown as text and not
// indented.
CaptureBodyKind sniff(std::string_view bytes) {
  return detail::is_plain_text(bytes) ? CaptureBodyKind::text : CaptureBodyKind::hex;
}

// Fills what does not depend on how the body is displayed; `content` and `formatted` are left to
// the caller. `raw_content` is rendered in raw mode, so the captured form stays available beside
// the formatted one.
CaptureBodyView base_view(const CaptureBody& body, const std::optional<std::string>& content_type,
                          CaptureBodyKind kind) {
  CaptureBodyView view;
  view.kind = kind;
  view.content_type = content_type;
  view.total_size = body.total_size;
  view.preview_size = body.bytes.size();
  view.truncated = body.truncated;
  view.raw_content = render_body_text(body, {}, CaptureExportMode::raw).text;
  return view;
}

std::vector<CaptureFormField> form_fields(std::string_view text) {
  std::vector<CaptureFormField> fields;
  // Names and values arrive decoded, with order and repeats kept: "a=1&a=2&b=x+y" gives three
  // fields, the last with the value "x y".
  for (auto& [name, value] : net::whatwg::parse_form_urlencoded(text)) fields.push_back({std::move(name), std::move(value)});
  return fields;
}

}  // namespace

EscapedHeaderText escape_header_text(std::string_view bytes) {
  EscapedHeaderText out;
  // Hex digits are lower case here, while the copied report asks for upper case. `escaped` tells
  // whether the text differs from the captured bytes.
  out.text = detail::escape_header_bytes(bytes, detail::HexCase::lower, &out.escaped);
  return out;
}

std::pair<std::vector<CaptureHeaderView>, std::string> header_views(const std::vector<CaptureHeaderLine>& headers) {
  std::vector<CaptureHeaderView> views;
  std::string text;
  views.reserve(headers.size());
  for (const auto& header : headers) {
    EscapedHeaderText name = escape_header_text(header.name);
    EscapedHeaderText value = escape_header_text(header.value);
    // `views` is still empty for the first header, so line breaks stand only between lines.
    if (!views.empty()) text.append("\r\n");
    // Must come before the push below, which moves both texts away.
    text.append(name.text).append(": ").append(value.text);
    views.push_back({std::move(name.text), std::move(value.text), name.escaped || value.escaped});
  }
  return {std::move(views), std::move(text)};
}

std::optional<std::string> find_content_type(const std::vector<CaptureHeaderLine>& headers) {
  for (const auto& header : headers) {
    if (!ascii_iequals(header.name, kContentType)) continue;
    // Only the first such header counts, even when it is blank.
    std::string decoded = decode_utf8_lossy(header.value);
    // A view into `decoded`, hence the copy made on return.
    std::string_view trimmed = trim_unicode_whitespace(decoded);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Used for text, xml and html. Bytes that are not valid UTF-8 are replaced and make `formatted`
// false, which also happens when a preview is cut in the middle of a character.
CaptureBodyView text_body_view(const CaptureBody& body, const std::optional<std::string>& content_type,
                               CaptureBodyKind kind) {
  CaptureBodyView view = base_view(body, content_type, kind);
  bool replaced = false;
  view.content = decode_utf8_lossy(body.bytes, &replaced);
  view.formatted = !replaced;
  return view;
}

CaptureBodyView classify_body(const CaptureBody& body, const std::optional<std::string>& content_type) {
  // An empty body keeps its content type but is not classified: the kind and the other members
  // stay at their defaults, whatever the header says.
  if (body.total_size == 0) {
    CaptureBodyView view;
    view.content_type = content_type;
    return view;
  }
  std::optional<CaptureBodyKind> kind;
  if (content_type) {
    const std::string media = media_type_of(*content_type);
    if (!media.empty()) kind = kind_by_media_type(media);
  }
  if (!kind) kind = sniff(body.bytes);

  switch (*kind) {
    case CaptureBodyKind::json: {
      CaptureBodyView view = base_view(body, content_type, CaptureBodyKind::json);
      // A truncated preview is never parsed.
      std::optional<std::string> indented;
      if (!body.truncated) indented = detail::indented_json_text(body.bytes);
      if (indented) {
        view.content = std::move(*indented);
        view.formatted = true;
      } else {
        // Reached by a truncated preview and by text that does not parse as JSON; both are shown
        // as captured, with `formatted` false.
        view.content = decode_utf8_lossy(body.bytes);
        view.formatted = false;
      }
      return view;
    }
    case CaptureBodyKind::form: {
      CaptureBodyView view = base_view(body, content_type, CaptureBodyKind::form);
      view.fields = form_fields(body.bytes);
      // Shows one decoded field per line: "a=1&b=x%26y" becomes "a=1" and "b=x&y". This cannot be
      // parsed back as a form; `raw_content` is there for that.
      for (std::size_t i = 0; i < view.fields.size(); ++i) {
        if (i > 0) view.content.push_back('\n');
        view.content.append(view.fields[i].name).append("=").append(view.fields[i].value);
      }
      // In a truncated preview the last field may be cut short.
      view.formatted = !body.truncated;
      return view;
    }
    case CaptureBodyKind::hex: {
      CaptureBodyView view = base_view(body, content_type, CaptureBodyKind::hex);
      view.content = detail::hex_dump(body.bytes);
      view.formatted = true;
      return view;
    }
    default: return text_body_view(body, content_type, *kind);
  }
}

CaptureDetailView build_detail_view(CaptureRecord record) {
  CaptureDetailView view;
  const std::string& path = record.public_path_and_query;
  // Splits at the first "?", so later ones belong to the query. "/a?" gives an empty query string
  // and no parameters, "/a" leaves the query string unset.
  if (const std::size_t mark = path.find('?'); mark != std::string::npos) {
    view.query_string = path.substr(mark + 1);
    view.query_parameters = form_fields(*view.query_string);
  }
  std::tie(view.request_headers, view.request_headers_text) = header_views(record.request_headers);
  view.request_body = classify_body(record.request_body, find_content_type(record.request_headers));
  std::tie(view.response_headers, view.response_headers_text) = header_views(record.response_headers);
  view.response_body = classify_body(record.response_body, find_content_type(record.response_headers));
  // Must stay last: everything above reads the record, and `path` refers into it.
  view.record = std::move(record);
  return view;
}

CoreResult<std::optional<CaptureDetailView>> fetch_capture_detail(const RequestDebugger& debugger,
                                                                  const Uuid& capture_id) {
  auto record = debugger.get_record(capture_id);
  if (!record) return std::move(record).error();
  // A missing record is a success without a value, kept apart from the failure returned above.
  if (!*record) return std::optional<CaptureDetailView>{};
  return std::optional<CaptureDetailView>{build_detail_view(std::move(**record))};
}

std::string CaptureDetailView::to_json() const { return detail::compact_json(*this); }

}  // namespace vuru::core::capture
