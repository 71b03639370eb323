#pragma once
// Capture export: one captured request as a plain-text report or as a cURL command line for a
// POSIX shell (core/common/posix_shell.hpp), in raw mode (as captured) or safe mode (every value
// that looks secret in headers, URL queries and bodies replaced by a marker, the replacements
// counted). Both work on a private copy of the record and cannot fail once it is found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/capture/record.hpp"
#include "core/capture/store.hpp"
#include "core/credentials/redacted.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::capture {

inline constexpr std::string_view kRedacted = "<REDACTED>";
inline constexpr std::string_view kRedactedTruncatedBody = "<REDACTED: TRUNCATED_BODY>";
inline constexpr std::string_view kRedactedUnstructuredBody = "<REDACTED: UNSTRUCTURED_BODY>";
inline constexpr std::string_view kRedactedInvalidJsonBody = "<REDACTED: INVALID_OR_UNSTRUCTURED_JSON>";
inline constexpr std::string_view kRedactedUnwritableJson = "<REDACTED: INVALID_JSON>";

struct CaptureCopyDetail {
  std::string text;
  CaptureExportMode mode = CaptureExportMode::raw;
  std::uint64_t redaction_count = 0;
  bool request_body_truncated = false;
  bool response_body_truncated = false;

  std::string to_json() const;

  static constexpr std::string_view json_name = "CaptureCopyDetail";
  static constexpr auto json_fields = json::fields(
      json::field("text", &CaptureCopyDetail::text), json::field("mode", &CaptureCopyDetail::mode),
      json::field("redaction_count", &CaptureCopyDetail::redaction_count),
      json::field("request_body_truncated", &CaptureCopyDetail::request_body_truncated),
      json::field("response_body_truncated", &CaptureCopyDetail::response_body_truncated));
};

// `command` is a curl command for sh, dash, bash and zsh (`shell` "posix"): what cannot travel
// in it as text is left out or escaped, each with a warning, so the JSON is always valid UTF-8.
struct CaptureCurlExport {
  std::string command;
  std::string shell = "posix";
  CaptureExportMode mode = CaptureExportMode::raw;
  std::uint64_t redaction_count = 0;
  bool request_body_omitted = false;
  std::vector<std::string> warnings;

  std::string to_json() const;

  static constexpr std::string_view json_name = "CaptureCurlExport";
  static constexpr auto json_fields = json::fields(
      json::field("command", &CaptureCurlExport::command), json::field("shell", &CaptureCurlExport::shell),
      json::field("mode", &CaptureCurlExport::mode),
      json::field("redaction_count", &CaptureCurlExport::redaction_count),
      json::field("request_body_omitted", &CaptureCurlExport::request_body_omitted),
      json::field("warnings", &CaptureCurlExport::warnings));
};

// A text with the number of replacements made in it.
using RedactedText = credentials::Redacted;

// The store's error, none for an unknown id, or the export of a copy of the record.
CoreResult<std::optional<CaptureCopyDetail>> copy_detail(const RequestDebugStore& store, const Uuid& capture_id,
                                                         CaptureExportMode mode);
CoreResult<std::optional<CaptureCurlExport>> export_curl(const RequestDebugStore& store, const Uuid& capture_id,
                                                         CaptureExportMode mode);

CaptureCopyDetail build_copy_detail(const CaptureRecord& record, CaptureExportMode mode);
CaptureCurlExport build_curl_export(const CaptureRecord& record, CaptureExportMode mode);

namespace detail {
// The store's error, none for an unknown id, or `build` run on the record found.
template <class Export>
CoreResult<std::optional<Export>> export_stored(const RequestDebugStore& store, const Uuid& capture_id,
                                                CaptureExportMode mode,
                                                Export (*build)(const CaptureRecord&, CaptureExportMode)) {
  auto record = store.get(capture_id);
  if (!record) return std::move(record).error();
  if (!*record) return std::optional<Export>{};
  return std::optional<Export>{build(**record, mode)};
}
}  // namespace detail

// The steps both builders share.
// Whether the name names a credential (core/credentials/names.hpp).
bool is_sensitive_name(std::string_view name);
// The path and query with the value of each sensitive pair replaced by the escaped marker (safe
// mode only, credentials::redact_url); every other byte stays as sent.
RedactedText redact_query(std::string_view path_and_query);
// Free text (an error message) with every credential the free-text rules find replaced by the
// marker (credentials::redact_free_text).
RedactedText redact_free_text(std::string_view text);
// A header's value as safe mode shows it: the marker for a credential header, otherwise the value
// with what the free-text rules find hidden (credentials::redact_header_value).
RedactedText redact_header_value(std::string_view name, std::string_view value);
RedactedText display_url(const CaptureRecord& record, CaptureExportMode mode);
// The bytes as text when they are valid UTF-8 without controls other than TAB.
std::optional<std::string> header_text(std::string_view bytes);
// The bytes with each one that is not text (ill-formed UTF-8, a control character, TAB included)
// written as %XX, which is how a URL or a form carries such a byte anyway; `changed` says whether
// any was.
std::string escape_non_text_bytes(std::string_view bytes, bool& changed);
// Safe mode passes every header value through redact_header_value.
RedactedText render_header_lines(const std::vector<CaptureHeaderLine>& headers, CaptureExportMode mode);
RedactedText render_body_text(const CaptureBody& body, const std::vector<CaptureHeaderLine>& headers,
                              CaptureExportMode mode);
// Only for a body whose total size is above 0. A JSON or form body keeps its bytes but for the
// values of sensitive members or pairs (and a form's bytes that are not text, written as
// escapes); other bodies become a marker.
RedactedText redact_body(const CaptureBody& body, const std::vector<CaptureHeaderLine>& headers);
// Replaces the values of sensitive members in place; returns how many.
std::uint64_t redact_json_value(boost::json::value& value);

}  // namespace vuru::core::capture
