#pragma once
// The capture detail: one record made readable. The query string is split off and decoded,
// headers are escaped for display, each body is classified (JSON pretty-printed, form fields
// decoded, XML, HTML, text, or a hex dump of binary bytes). Built on demand, never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/record.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::capture {

class RequestDebugger;

enum class CaptureBodyKind { empty, json, form, xml, html, text, hex };

}  // namespace vuru::core::capture

template <>
struct vuru::core::json::EnumTraits<vuru::core::capture::CaptureBodyKind> {
  using K = vuru::core::capture::CaptureBodyKind;
  static constexpr std::array variants = {
      std::pair{K::empty, std::string_view{"empty"}}, std::pair{K::json, std::string_view{"json"}},
      std::pair{K::form, std::string_view{"form"}},   std::pair{K::xml, std::string_view{"xml"}},
      std::pair{K::html, std::string_view{"html"}},   std::pair{K::text, std::string_view{"text"}},
      std::pair{K::hex, std::string_view{"hex"}}};
};

namespace vuru::core::capture {

struct CaptureFormField {
  std::string name;
  std::string value;
  friend bool operator==(const CaptureFormField&, const CaptureFormField&) = default;
  static constexpr std::string_view json_name = "CaptureFormField";
  static constexpr auto json_fields =
      json::fields(json::field("name", &CaptureFormField::name), json::field("value", &CaptureFormField::value));
};

struct CaptureHeaderView {
  std::string name;
  std::string value;
  bool escaped = false;
  static constexpr std::string_view json_name = "CaptureHeaderView";
  static constexpr auto json_fields =
      json::fields(json::field("name", &CaptureHeaderView::name), json::field("value", &CaptureHeaderView::value),
                   json::field("escaped", &CaptureHeaderView::escaped));
};

struct CaptureBodyView {
  CaptureBodyKind kind = CaptureBodyKind::empty;
  std::optional<std::string> content_type;
  std::string content;
  std::vector<CaptureFormField> fields;
  std::uint64_t total_size = 0;
  std::uint64_t preview_size = 0;
  bool truncated = false;
  bool formatted = true;
  // The stored bytes as received: as text when they are UTF-8 without NUL, else as a hex dump.
  std::string raw_content;

  static constexpr std::string_view json_name = "CaptureBodyView";
  static constexpr auto json_fields = json::fields(
      json::field("kind", &CaptureBodyView::kind), json::field("content_type", &CaptureBodyView::content_type),
      json::field("content", &CaptureBodyView::content), json::field("fields", &CaptureBodyView::fields),
      json::field("total_size", &CaptureBodyView::total_size),
      json::field("preview_size", &CaptureBodyView::preview_size),
      json::field("truncated", &CaptureBodyView::truncated), json::field("formatted", &CaptureBodyView::formatted),
      json::field("raw_content", &CaptureBodyView::raw_content));
};

struct CaptureDetailView {
  CaptureRecord record;
  std::optional<std::string> query_string;
  std::vector<CaptureFormField> query_parameters;
  std::vector<CaptureHeaderView> request_headers;
  std::string request_headers_text;
  CaptureBodyView request_body;
  std::vector<CaptureHeaderView> response_headers;
  std::string response_headers_text;
  CaptureBodyView response_body;

  std::string to_json() const;

  static constexpr std::string_view json_name = "CaptureDetailView";
  static constexpr auto json_fields = json::fields(
      json::field("record", &CaptureDetailView::record), json::field("query_string", &CaptureDetailView::query_string),
      json::field("query_parameters", &CaptureDetailView::query_parameters),
      json::field("request_headers", &CaptureDetailView::request_headers),
      json::field("request_headers_text", &CaptureDetailView::request_headers_text),
      json::field("request_body", &CaptureDetailView::request_body),
      json::field("response_headers", &CaptureDetailView::response_headers),
      json::field("response_headers_text", &CaptureDetailView::response_headers_text),
      json::field("response_body", &CaptureDetailView::response_body));
};

struct EscapedHeaderText {
  std::string text;
  bool escaped = false;
};

// Display text of header bytes: \t \n \r, other controls as \u{xxxx}, ill-formed UTF-8 as \xHH.
EscapedHeaderText escape_header_text(std::string_view bytes);
// The views in stored order and the "name: value" lines joined by CR LF.
std::pair<std::vector<CaptureHeaderView>, std::string> header_views(const std::vector<CaptureHeaderLine>& headers);
// The first content-type header's trimmed value; none when absent or blank.
std::optional<std::string> find_content_type(const std::vector<CaptureHeaderLine>& headers);
CaptureBodyView classify_body(const CaptureBody& body, const std::optional<std::string>& content_type);
CaptureBodyView text_body_view(const CaptureBody& body, const std::optional<std::string>& content_type,
                               CaptureBodyKind kind);

// Cannot fail; the same record always gives the same view.
CaptureDetailView build_detail_view(CaptureRecord record);

// The store's error, none for an unknown id, or the view of a copy of the record.
CoreResult<std::optional<CaptureDetailView>> fetch_capture_detail(const RequestDebugger& debugger,
                                                                  const Uuid& capture_id);

}  // namespace vuru::core::capture
