#include "core/capture/export.hpp"

#include <algorithm>
#include <array>

#include "core/capture/text_forms.hpp"
#include "core/json/utf8.hpp"

namespace vuru::core::capture {

namespace {

constexpr std::string_view kLineContinuation = " `\r\n  ";

constexpr std::array<std::string_view, 13> kSkippedHeaders = {
    "te",         "host",           "upgrade",          "trailer",          "connection",
    "keep-alive", "x-request-id",   "content-length",   "x-forwarded-for",  "proxy-connection",
    "x-forwarded-host", "transfer-encoding", "x-forwarded-proto"};

constexpr std::string_view kIllegalHeaderName = "已忽略包含非法文本字节的请求Header名称";
constexpr std::string_view kHeaderWithLineBreak = "已忽略包含换行符的Header：";
constexpr std::string_view kHeaderNotText = "已忽略无法作为文本导出的Header：";
constexpr std::string_view kTruncatedBody = "请求Body预览已截断，cURL命令未包含不完整Body";
constexpr std::string_view kBinaryBody = "请求Body包含无法安全内联到PowerShell的二进制数据，已省略";

// The single-quote characters of PowerShell: ' and U+2018 to U+201B (E2 80 98..9B in UTF-8).
std::size_t single_quote_length(std::string_view text, std::size_t i) noexcept {
  if (text[i] == '\'') return 1;
  if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
      static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

// .NET's char.IsWhiteSpace, the test Windows PowerShell uses to put quotes around an argument.
bool is_dotnet_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool holds_white_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = b0;
    std::size_t length = 1;
    if (b0 >= 0xF0) length = 4;
    else if (b0 >= 0xE0) length = 3;
    else if (b0 >= 0xC0) length = 2;
    if (length > 1 && i + length <= text.size()) {
      c = b0 & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (is_dotnet_white_space(c)) return true;
    i += length;
  }
  return false;
}

// An HTTP token (RFC 9110 tchar): also keeps a leading "@" (curl's read-from-file form) out.
bool is_http_token(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

std::string argument(std::string_view value) { return powershell_quote(native_argument_text(value)); }

}  // namespace

std::string powershell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t quote = single_quote_length(text, i); quote > 0) {
      out.append(text.substr(i, quote)).append(text.substr(i, quote));
      i += quote;
    } else {
      out.push_back(text[i++]);
    }
  }
  out.push_back('\'');
  return out;
}

std::string native_argument_text(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  std::size_t backslashes = 0;
  for (const char c : value) {
    if (c == '\\') {
      ++backslashes;
      out.push_back(c);
      continue;
    }
    // The C runtime reads 2n+1 backslashes before a quote as n backslashes and a literal quote.
    if (c == '"') out.append(backslashes + 1, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The quote Windows PowerShell adds after an argument with white space must not be escaped.
  if (holds_white_space(value)) out.append(backslashes, '\\');
  return out;
}

CaptureCurlExport build_curl_export(const CaptureRecord& r, CaptureExportMode mode) {
  const bool safe = mode == CaptureExportMode::safe;
  CaptureCurlExport out;
  out.mode = mode;
  std::vector<std::string> parts = {"curl.exe", "--request " + argument(r.method)};
  const RedactedText url = display_url(r, mode);
  parts.push_back("--url " + argument(url.text));
  out.redaction_count += url.count;

  for (const auto& header : r.request_headers) {
    const std::optional<std::string> name = header_text(header.name);
    if (!name || !is_http_token(*name)) {
      out.warnings.emplace_back(kIllegalHeaderName);
      continue;
    }
    const std::string lowered = detail::ascii_lowered(*name);
    if (std::find(kSkippedHeaders.begin(), kSkippedHeaders.end(), lowered) != kSkippedHeaders.end()) continue;
    if (header.value.find_first_of("\r\n") != std::string::npos) {
      out.warnings.push_back(std::string(kHeaderWithLineBreak) + *name);
      continue;
    }
    std::optional<std::string> value = header_text(header.value);
    if (!value) {
      out.warnings.push_back(std::string(kHeaderNotText) + *name);
      continue;
    }
    if (safe && is_sensitive_name(header.name)) {
      value = std::string(kRedacted);
      ++out.redaction_count;
    }
    parts.push_back("--header " + argument(*name + ": " + *value));
  }

  const CaptureBody& body = r.request_body;
  if (body.total_size > 0) {
    if (body.truncated) {
      out.warnings.emplace_back(kTruncatedBody);
      out.request_body_omitted = true;
    } else if (safe) {
      const RedactedText redacted = redact_body(body, r.request_headers);
      parts.push_back("--data-raw " + argument(redacted.text));
      out.redaction_count += redacted.count;
    } else if (json::is_valid_utf8(body.bytes) && body.bytes.find('\0') == std::string::npos) {
      // --data-raw: with --data-binary a body starting with "@" would name a local file to send.
      parts.push_back("--data-raw " + argument(body.bytes));
    } else {
      out.warnings.emplace_back(kBinaryBody);
      out.request_body_omitted = true;
    }
  }

  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.command.append(kLineContinuation);
    out.command.append(parts[i]);
  }
  return out;
}

CoreResult<std::optional<CaptureCurlExport>> export_curl(const RequestDebugStore& store, const Uuid& capture_id,
                                                         CaptureExportMode mode) {
  auto record = store.get(capture_id);
  if (!record) return std::move(record).error();
  if (!*record) return std::optional<CaptureCurlExport>{};
  return std::optional<CaptureCurlExport>{build_curl_export(**record, mode)};
}

std::string CaptureCurlExport::to_json() const {
  auto text = json::to_text(*this);
  return text ? std::move(*text) : std::string{};
}

}  // namespace vuru::core::capture
