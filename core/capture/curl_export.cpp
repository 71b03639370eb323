/*
 * Turns a captured request into a curl command line for a POSIX shell. build_curl_export collects
 * the options in the order method, URL, headers, body, and quotes them all in one final call. A
 * part that cannot be written faithfully is left out with a warning instead of failing the export,
 * so the warnings must be read together with the command.
 */
#include "core/capture/export.hpp"

#include <algorithm>
#include <array>

#include "core/capture/text_forms.hpp"
#include "core/common/ascii.hpp"
#include "core/common/curl_header.hpp"
#include "core/common/http_token.hpp"
#include "core/common/posix_shell.hpp"
#include "core/common/text.hpp"

namespace vuru::core::capture {

namespace {

// Headers that belong to the connection or to forwarding, or that curl derives itself: a recorded
// content-length could contradict the body actually sent. Names must be lower case here, since the
// lookup lower-cases the captured name first.
constexpr std::array<std::string_view, 13> kSkippedHeaders = {
    "te",         "host",           "upgrade",          "trailer",          "connection",
    "keep-alive", "x-request-id",   "content-length",   "x-forwarded-for",  "proxy-connection",
    "x-forwarded-host", "transfer-encoding", "x-forwarded-proto"};

constexpr std::string_view kIllegalMethod = "已忽略包含非法字符的请求Method";
constexpr std::string_view kUrlNotText = "URL包含无法作为文本导出的字节，已按百分号编码写入";
constexpr std::string_view kIllegalHeaderName = "已忽略包含非法文本字节的请求Header名称";
// This text and the next end in a colon because the header's name is appended; the name has passed
// the token check by then.
constexpr std::string_view kHeaderWithLineBreak = "已忽略包含换行符的Header：";
constexpr std::string_view kHeaderNotText = "已忽略无法作为文本导出的Header：";
constexpr std::string_view kTruncatedBody = "请求Body预览已截断，cURL命令未包含不完整Body";
constexpr std::string_view kBinaryBody = "请求Body包含无法安全内联到Shell命令的二进制数据，已省略";

}  // namespace

CaptureCurlExport build_curl_export(const CaptureRecord& r, CaptureExportMode mode) {
  const bool safe = mode == CaptureExportMode::safe;
  CaptureCurlExport out;
  out.mode = mode;
  // One entry per option: its name and its value, each a single-quoted word.
  std::vector<std::vector<std::string>> options;
  // Without --request curl chooses the method itself: GET, or POST once --data-raw is present.
  if (is_http_token(r.method)) options.push_back({"--request", r.method});
  else out.warnings.emplace_back(kIllegalMethod);
  bool url_changed = false;
  const RedactedText url = display_url(r, mode);
  options.push_back({"--url", escape_non_text_bytes(url.text, url_changed)});
  // Safe mode writes its query back percent-encoded already; the warning still says that the
  // captured URL held bytes that are not text.
  if (safe && !url_changed) escape_non_text_bytes(display_url(r, CaptureExportMode::raw).text, url_changed);
  if (url_changed) out.warnings.emplace_back(kUrlNotText);
  out.redaction_count += url.count;

  for (const auto& header : r.request_headers) {
    const std::optional<std::string> name = header_text(header.name);
    // A token also keeps a leading "@" (curl's read-from-file form) out.
    if (!name || !is_http_token(*name)) {
      out.warnings.emplace_back(kIllegalHeaderName);
      continue;
    }
    const std::string lowered = ascii_lower(*name);
    // Dropped without a warning, and before the value is looked at, so a bad value in a skipped
    // header is not reported either.
    if (std::find(kSkippedHeaders.begin(), kSkippedHeaders.end(), lowered) != kSkippedHeaders.end()) continue;
    // A line break would end this header and start another. It is tested before the text check so
    // that it gets its own warning.
    if (header.value.find_first_of("\r\n") != std::string::npos) {
      out.warnings.push_back(std::string(kHeaderWithLineBreak) + *name);
      continue;
    }
    std::optional<std::string> value = header_text(header.value);
    if (!value) {
      out.warnings.push_back(std::string(kHeaderNotText) + *name);
      continue;
    }
    if (safe) {
      RedactedText redacted = redact_header_value(header.name, *value);
      value = std::move(redacted.text);
      out.redaction_count += redacted.count;
    }
    options.push_back({"--header", curl_header_line(*name, *value)});
  }

  const CaptureBody& body = r.request_body;
  // Tests the full size, not the preview, so a body of which no byte was kept is still reported
  // when marked truncated.
  if (body.total_size > 0) {
    if (body.truncated) {
      out.warnings.emplace_back(kTruncatedBody);
      out.request_body_omitted = true;
    } else {
      // --data-raw: with --data-binary a body starting with "@" would name a local file to send.
      RedactedText text = safe ? redact_body(body, r.request_headers) : RedactedText{body.bytes, 0};
      // Checked on the text that would be written, after any redaction. Redactions are counted
      // only when the body goes in, so the total does not include an omitted body.
      if (is_shell_text(text.text)) {
        options.push_back({"--data-raw", std::move(text.text)});
        out.redaction_count += text.count;
      } else {
        out.warnings.emplace_back(kBinaryBody);
        out.request_body_omitted = true;
      }
    }
  }

  out.command = posix_shell_command("curl", options);
  return out;
}

CoreResult<std::optional<CaptureCurlExport>> export_curl(const RequestDebugStore& store, const Uuid& capture_id,
                                                         CaptureExportMode mode) {
  return detail::export_stored(store, capture_id, mode, build_curl_export);
}

std::string CaptureCurlExport::to_json() const { return detail::compact_json(*this); }

}  // namespace vuru::core::capture
