/*
 * Renders one capture record as a plain-text report in fixed sections. build_copy_detail first
 * renders the parts that safe mode may redact, each as a text with its redaction count, then
 * places them among the plain fields and joins the entries with CRLF. The counts are added up for
 * the caller, next to the flags for truncated bodies. The helpers above it turn statuses, times
 * and request lines into report text.
 */
#include "core/capture/export.hpp"

#include <array>

#include "core/capture/text_forms.hpp"

namespace vuru::core::capture {

namespace {

// Stands for an optional value that is not set; an empty string that is set prints as nothing
// after its label.
constexpr std::string_view kAbsent = "-";
constexpr std::string_view kNoHeaders = "<empty>";

std::string status_text(RequestExecutionStatus status) {
  switch (status) {
    case RequestExecutionStatus::in_progress: return "InProgress";
    case RequestExecutionStatus::completed: return "Completed";
    case RequestExecutionStatus::failed: return "Failed";
    case RequestExecutionStatus::cancelled: return "Cancelled";
  }
  // Reached only by a value outside the enumerators, which then reads as still running.
  return "InProgress";
}

// Pads with one zero at most: 7 gives "07", 12 stays "12". Longer values are kept whole.
std::string two_digits(std::int64_t v) {
  std::string text = std::to_string(v);
  return text.size() < 2 ? "0" + text : text;
}

// Days since the epoch to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day comes
  // last, so month lengths do not depend on it. Traced below for 2024-01-02, which is day 19724: z
  // becomes 739192.
  z += 719468;
  // An era is 400 years, 146097 days. Division truncates toward zero, so negative days are shifted
  // first to round down: z = -1 gives era -1 and day 146096 within it. The example gives era 5.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Year within the era, 0 to 399, after taking out the leap days passed so far: day 8707 gives
  // (8707 - 5) / 365 = 23, so y is 2023.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  // Day within the March-based year, from 0: 8707 - (8395 + 5) = 307.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0; five months in a row from March span 153 days. 307 gives month
  // 10 and, on the next line, day 307 - 306 + 1 = 2.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so their calendar year is one later: month 10
  // became January, and 2023 becomes 2024.
  if (m <= 2) ++y;
}

// "2024-01-02 3:04:05.12 +00:00:00": hour unpadded, the fraction without trailing zeros but at
// least one digit, the offset with seconds.
std::string report_time_text(const Timestamp& time) {
  // The text ends in a fixed zero offset, so the fields must be taken in UTC.
  const Timestamp utc = time.with_offset(0);
  const std::int64_t seconds = utc.unix_seconds();
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Before 1970 the remainder is negative. One second before the epoch gives day 0, rest -1,
  // corrected to day -1, rest 86399: 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  std::string year_text = std::to_string(year);
  if (year >= 0 && year_text.size() < 4) year_text.insert(0, 4 - year_text.size(), '0');
  // The leading zeros carry the value and must be restored before trailing ones are cut: 5000000
  // ns becomes "005000000", then "005". This relies on at most nine digits; a longer text would
  // make the count of zeros wrap around.
  std::string fraction = std::to_string(utc.nanoseconds());
  fraction.insert(0, 9 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return year_text + "-" + two_digits(month) + "-" + two_digits(day) + " " + std::to_string(rest / 3600) + ":" +
         two_digits(rest / 60 % 60) + ":" + two_digits(rest % 60) + "." + fraction + " +00:00:00";
}

// A captured method or URL as one line of the report: as it is when it is text, else escaped as a
// header is, so that the report stays valid UTF-8 and keeps its lines.
std::string request_line_text(std::string_view bytes) {
  if (header_text(bytes)) return std::string(bytes);
  return detail::escape_header_bytes(bytes, detail::HexCase::upper);
}

}  // namespace

CaptureCopyDetail build_copy_detail(const CaptureRecord& r, CaptureExportMode mode) {
  const bool safe = mode == CaptureExportMode::safe;
  const RedactedText url = display_url(r, mode);
  const RedactedText upstream_path = safe ? redact_query(r.upstream_path_and_query)
                                          : RedactedText{r.upstream_path_and_query, 0};
  const RedactedText request_headers = render_header_lines(r.request_headers, mode);
  const RedactedText request_body = render_body_text(r.request_body, r.request_headers, mode);
  const RedactedText response_headers = render_header_lines(r.response_headers, mode);
  const RedactedText response_body = render_body_text(r.response_body, r.response_headers, mode);
  // A transport error may quote the URL it failed on.
  const RedactedText error_message = !r.error_message ? RedactedText{std::string(kAbsent), 0}
                                     : safe           ? redact_free_text(*r.error_message)
                                                      : RedactedText{*r.error_message, 0};
  const auto or_absent = [](const std::optional<std::string>& v) { return v ? *v : std::string(kAbsent); };
  // Both sizes describe the captured body, not the text printed under the heading, whose length
  // can differ once it is redacted or rendered.
  const auto body_heading = [](std::string_view side, const CaptureBody& body) {
    return "[" + std::string(side) + " Body, preview=" + std::to_string(body.bytes.size()) +
           " bytes, total=" + std::to_string(body.total_size) + " bytes, truncated=" +
           (body.truncated ? "true" : "false") + "]";
  };

  // The array size must match the entries: one too few would leave an empty string at the end, and
  // the report would gain a trailing line break; one too many does not compile.
  const std::array<std::string, 42> entries = {
      "Vexlin Vuru HTTP Capture",
      "",
      "[Overview]",
      "Capture ID: " + r.capture_id.to_string(),
      "Request ID: " + r.request_id,
      "Project ID: " + r.project_id.to_string(),
      "Domain ID: " + r.domain_id.to_string(),
      "Started At: " + report_time_text(r.started_at),
      "Completed At: " + (r.completed_at ? report_time_text(*r.completed_at) : std::string(kAbsent)),
      "Method: " + request_line_text(r.method),
      "URL: " + request_line_text(url.text),
      "Status: " + status_text(r.status),
      "Status Code: " + (r.status_code ? std::to_string(*r.status_code) : std::string(kAbsent)),
      "Duration: " + (r.duration_ms ? std::to_string(*r.duration_ms) + "ms" : std::string(kAbsent)),
      "Request Body Size: " + std::to_string(r.request_body.total_size) + " bytes",
      "Response Body Size: " + std::to_string(r.response_body.total_size) + " bytes",
      "",
      "[Forwarding]",
      "Upstream URL: " + r.target_scheme + "://" + r.target_host + ":" + std::to_string(r.target_port) +
          request_line_text(upstream_path.text),
      "Upstream Host: " + r.upstream_host,
      "Activation Generation: " + std::to_string(r.activation_generation),
      "Config Revision: " + std::to_string(r.config_revision),
      "Source IP: " + r.source_ip,
      "Server Received At: " + std::to_string(r.server_received_at_ms),
      "Server Dispatched At: " + std::to_string(r.server_dispatched_at_ms),
      "",
      "[Request Headers]",
      request_headers.text.empty() ? std::string(kNoHeaders) : request_headers.text,
      "",
      body_heading("Request", r.request_body),
      request_body.text,
      "",
      "[Response Headers]",
      response_headers.text.empty() ? std::string(kNoHeaders) : response_headers.text,
      "",
      body_heading("Response", r.response_body),
      response_body.text,
      "",
      "[Error]",
      "Stage: " + or_absent(r.error_stage),
      "Code: " + or_absent(r.error_code),
      "Message: " + error_message.text,
  };

  CaptureCopyDetail out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.text.append("\r\n");
    out.text.append(entries[i]);
  }
  out.mode = mode;
  // Summed per rendered part, so a value hidden in both the URL and the upstream path is counted
  // for each.
  out.redaction_count = url.count + upstream_path.count + request_headers.count + request_body.count +
                        response_headers.count + response_body.count + error_message.count;
  out.request_body_truncated = r.request_body.truncated;
  out.response_body_truncated = r.response_body.truncated;
  return out;
}

CoreResult<std::optional<CaptureCopyDetail>> copy_detail(const RequestDebugStore& store, const Uuid& capture_id,
                                                         CaptureExportMode mode) {
  // The path through the store is shared with export_curl; only the builder passed in differs.
  return detail::export_stored(store, capture_id, mode, build_copy_detail);
}

std::string CaptureCopyDetail::to_json() const { return detail::compact_json(*this); }

}  // namespace vuru::core::capture
