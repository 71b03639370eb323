#pragma once
// The request composer's HTTP rules, as plain functions: the checks of the path and the method,
// the body's Base64, the LOCAL_DIRECT path join, target URL and upstream Host, the caller header
// rules, the time-out, the redirect policy, the classification of transport failures and the
// header lists handed to the capture store and the result. Every refusal is CoreError::Capture
// with the user-facing text, except where a function says otherwise. Pure and thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/capture/record.hpp"
#include "core/error/core_error.hpp"
#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/project_tree/records.hpp"
#include "core/request_execution/types.hpp"

namespace vuru::core::request_execution {

inline constexpr std::string_view kComposerUserAgent = "Vexlin-Vuru-Composer/1.0.4";
inline constexpr std::size_t kMaxPathAndQueryBytes = 4096;
inline constexpr std::size_t kMaxMethodChars = 16;
inline constexpr std::size_t kMaxResponseBodyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxRedirects = 5;
inline constexpr std::uint64_t kDefaultTimeoutSeconds = 60;
inline constexpr std::uint64_t kMaxTimeoutSeconds = 300;
inline constexpr std::chrono::seconds kConnectTimeout{10};
// The caller's header lines, as the tunnel admits them: at most this many and this many bytes of
// names and values together.
inline constexpr std::size_t kMaxCallerHeaderCount = 256;
inline constexpr std::size_t kMaxCallerHeaderBytes = 65536;
inline constexpr std::string_view kTicketHeaderName = "x-vexlin-public-request-ticket";

inline constexpr std::string_view kInvalidPathAndQuery = "请求 Path 和 Query 格式无效";
inline constexpr std::string_view kInvalidBody = "请求 Body 不是有效 Base64";
inline constexpr std::string_view kSameDomainRefused = "同域本机路由由 PAC 批次负责，Composer 请使用本地目标直达";
inline constexpr std::string_view kResponseBodyTooLarge = "响应 Body 超过 16 MiB Composer 上限";
inline constexpr std::string_view kCallerHeadersTooLarge = "请求 Header 数量或大小超过上限";

// --- Shape checks ---

// 1 to 4096 bytes, first byte "/", no CR, LF, NUL or "#"; else "请求 Path 和 Query 格式无效".
CoreResult<void> validate_request_path_and_query(std::string_view path_and_query);
// The same rule as the ticket's check: InvalidConfig "公网请求 Path 和 Query 格式无效".
CoreResult<void> validate_path_and_query(std::string_view path_and_query);
// Trimmed: 1 to 16 ASCII letters; else InvalidConfig "HTTP Method 格式无效".
CoreResult<void> validate_method(std::string_view method);
// Trimmed, a token ("HTTP Method 格式无效") and one of OPTIONS GET POST PUT DELETE HEAD PATCH,
// case-sensitive ("当前 Composer 不支持该 HTTP Method"). Returns the method text.
CoreResult<std::string> parse_composer_method(std::string_view method);

// Trimmed of Unicode white space, then strict standard Base64 with canonical padding; empty text
// gives an empty body. Else "请求 Body 不是有效 Base64".
CoreResult<std::string> decode_body_base64(std::string_view text);

// --- LOCAL_DIRECT addressing ---

// The domain's path prefix joined with the path-and-query ("" or "/": the path unchanged; path
// "/": the prefix unchanged; else the prefix without trailing "/" followed by the path).
std::string join_target_path(std::string_view upstream_path_prefix, std::string_view path_and_query);
// "host:port", an IPv6 host in brackets.
std::string target_authority(std::string_view host, std::uint16_t port);
// The scheme and the authority, parsed, with the path kept byte for byte as the request target
// (Url::with_request_target); "无法构造本地目标 URL" when the authority does not parse back as the
// target's host and port, or the path does not begin with "/". No path can change the host.
CoreResult<net::Url> local_target_url(bool https, std::string_view target_host, std::uint16_t target_port,
                                      std::string_view path);
// The Host value by the domain's mode: 1 the target authority, 2 the hostname, 3 the custom value
// ("自定义 Host 策略缺少 Host 值" without one), else "项目域名 Host 策略无效".
CoreResult<std::string> resolve_upstream_host(const project_tree::ProjectDomain& domain, std::string_view target_host,
                                              std::uint16_t target_port);

// --- Headers ---

// Trimmed and ASCII-lower-cased, one of te, host, upgrade, trailer, connection, keep-alive,
// content-length, proxy-connection, transfer-encoding, x-vexlin-public-request-ticket.
bool is_dropped_request_header(std::string_view name);
// The outgoing header map: the caller's lines in order (more than 256 lines or 64 KiB fail with
// "请求 Header 数量或大小超过上限" first), dropped names skipped, names trimmed and lower-cased
// ("请求 Header 名称无效" for a non-token), values checked ("请求 Header 值无效" for a byte
// 0x00-0x08, 0x0A-0x1F or 0x7F), then the single "host" = `host` ("上游 Host 无效").
CoreResult<net::HttpHeaders> build_request_headers(const std::vector<RequestHeaderInput>& headers, std::string_view host);
// Replaces every value of the ticket header's name with the one ticket value. The name must be a
// token and not one that changes framing, routing or credentials ("Server 返回了无效 Ticket
// Header"); the value must hold no CR, LF, NUL or other control byte but tab ("Server 返回了无效
// Ticket").
CoreResult<void> insert_ticket_header(net::HttpHeaders& headers, std::string_view name, std::string_view value);

// Request lines for the capture store: the map without content-length.
std::vector<capture::CaptureHeaderLine> request_header_lines(const net::HttpHeaders& headers);
// Response lines for the result, names as the target spelt them and values decoded as UTF-8
// with U+FFFD for invalid sequences.
std::vector<HeaderLine> response_header_lines(const net::HttpHeaders& headers);
// The same lines as the capture store keeps them (names and bytes as received).
std::vector<capture::CaptureHeaderLine> capture_header_lines(const net::HttpHeaders& headers);

// --- Sending ---

// The total time-out: `timeout_seconds` or 60, 0 raised to 1, above 300 lowered to 300.
std::chrono::seconds effective_timeout(std::optional<std::uint64_t> timeout_seconds);

// The error code and message of a failed send: REQUEST_TIMEOUT, TARGET_CONNECT_FAILED (no
// connection, including a failed TLS handshake) or REQUEST_FAILED.
std::pair<std::string, std::string> transport_error_code(const HttpError& error);

// Where a redirect may lead on each route: LOCAL_DIRECT an http or https URL whose host passes
// the local-target host policy; VURU_PUBLIC only https on the domain's own host and port 443.
struct RedirectPolicy {
  CaptureExecutionRoute route = CaptureExecutionRoute::LOCAL_DIRECT;
  std::string public_host;  // VURU_PUBLIC: the domain's hostname
};
bool is_redirect_allowed(const RedirectPolicy& policy, const net::Url& next);
// Whether `status` is a redirect that names a next location (301, 302, 303, 307, 308).
bool is_redirect_status(std::uint16_t status);

}  // namespace vuru::core::request_execution
