/*
 * Answers a capture list request in two stages: capture_query_of turns the raw request into a
 * typed query, then list_captures checks it and filters, counts and cuts one snapshot of the
 * store. The method and search texts are prepared once per call and handed to
 * CaptureQuery::matches, which judges one record at a time. Filters that are not set let a record
 * through, and those that are set must all hold. Apart from the status, the texts stay raw in the
 * query, so their errors come from list_captures.
 */
#include "core/capture/search.hpp"

#include <algorithm>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/net/ip_literal.hpp"

namespace vuru::core::capture {

namespace {

// An empty text would pass, since all_of holds over nothing; list_captures asks only about
// non-empty text.
bool is_valid_method_filter(std::string_view trimmed) noexcept {
  return trimmed.size() <= kMaxCaptureMethodFilterBytes &&
         std::all_of(trimmed.begin(), trimmed.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Dotted-decimal IPv4 without leading zeros, or the standard IPv6 text (no brackets, port or zone).
bool is_ip_address_text(const std::string& text) {
  return net::ip_literal_family(text).has_value();
}

// Blank text comes back as none, so a filter of "  " counts as not set instead of matching
// nothing.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Joins the searchable fields, LF between them, so that a needle without LF cannot match across
// two fields: method "GET" and host "a.com" give "get\na.com", which "geta" does not find. Lowered
// because list_captures lowers the needle the same way.
std::string search_text(const CaptureRecordSummary& s) {
  std::string text;
  for (std::string_view part : {std::string_view(s.request_id), std::string_view(s.method), std::string_view(s.public_host),
                                std::string_view(s.display_path), std::string_view(s.source_ip)}) {
    text.append(part);
    text.push_back('\n');
  }
  if (s.developer_request_id) text.append(s.developer_request_id->to_string());
  text.push_back('\n');
  if (s.origin_capture_id) text.append(s.origin_capture_id->to_string());
  text.push_back('\n');
  if (s.error_code) text.append(*s.error_code);
  text = ascii_lower(text);
  return text;
}

}  // namespace

bool CaptureQuery::matches(const CaptureRecordSummary& s, const std::optional<std::string>& method_filter,
                           const std::optional<std::string>& needle) const {
  if (project_id && s.project_id != *project_id) return false;
  if (method_filter && !ascii_iequals(s.method, *method_filter)) return false;
  if (status && s.status != *status) return false;
  if (status_code && s.status_code != *status_code) return false;
  if (source_ip) {
    // A text comparison: "::1" does not match a record written "0:0:0:0:0:0:0:1".
    std::string_view wanted = trim_unicode_whitespace(*source_ip);
    // Blank text sets no filter, in step with list_captures, which skips the address check for it.
    if (!wanted.empty() && s.source_ip != wanted) return false;
  }
  if (execution_route && s.execution_route != *execution_route) return false;
  if (request_origin && s.request_origin != *request_origin) return false;
  if (billable && s.billable != *billable) return false;
  // The two bodies count as one: true accepts a record with either body cut, false only one with
  // both whole.
  if (body_truncated && (s.request_body_truncated || s.response_body_truncated) != *body_truncated) return false;
  // An error code that is present but empty counts as no error.
  if (has_error && (s.error_code && !s.error_code->empty()) != *has_error) return false;
  // Last because it builds a new string for each record; the cheaper filters have turned away what
  // they can.
  if (needle && search_text(s).find(*needle) == std::string::npos) return false;
  return true;
}

std::string CaptureListPage::to_json() const { return detail::compact_json(*this); }

CoreResult<CaptureListPage> list_captures(const RequestDebugStore& store, const CaptureQuery& query) {
  // The default limit of 0 is refused too, so a caller has to set a page size.
  if (query.limit < 1 || query.limit > kMaxCapturePageSize)
    return CoreError::capture("Capture分页大小必须在1到500之间");
  const std::optional<std::string> method_filter = trimmed_non_empty(query.method);
  if (method_filter && !is_valid_method_filter(*method_filter))
    return CoreError::capture("Capture Method过滤条件格式无效");
  if (const auto address = trimmed_non_empty(query.source_ip); address && !is_ip_address_text(*address))
    return CoreError::capture("Capture来源IP过滤条件格式无效");
  // Counted on the text as given, surrounding blanks included.
  if (query.search && count_scalar_values(*query.search) > kMaxCaptureSearchChars)
    return CoreError::capture("Capture搜索内容不能超过256个字符");
  std::optional<std::string> needle = trimmed_non_empty(query.search);
  if (needle) *needle = ascii_lower(*needle);

  // Total and page come from this one snapshot. The next call takes a new one, so records inserted
  // in between shift the later pages.
  auto summaries = store.list_summaries();
  if (!summaries) return std::move(summaries).error();
  std::vector<CaptureRecordSummary>& items = *summaries;
  // Filter and page in place in the snapshot's own buffer.
  auto kept_end = std::remove_if(items.begin(), items.end(), [&](const CaptureRecordSummary& s) {
    return !query.matches(s, method_filter, needle);
  });
  // The matches before paging. Taken before the erase below, which invalidates kept_end.
  const auto total = static_cast<std::uint64_t>(kept_end - items.begin());
  items.erase(kept_end, items.end());
  // Keeps the erase within the vector: with 7 matches and offset 10 all 7 are skipped, giving an
  // empty page with total 7. With offset 5 and limit 5, two records remain.
  const std::uint64_t skip = std::min(query.offset, total);
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(skip));
  if (items.size() > query.limit) items.resize(static_cast<std::size_t>(query.limit));
  // The offset goes back as asked for, even when it lies past the total.
  return CaptureListPage{std::move(items), total, query.offset, query.limit};
}

Result<RequestExecutionStatus, CommandError> parse_status_filter(std::string_view text) {
  const std::string lowered = ascii_lower(trim_unicode_whitespace(text));
  // The names are compared as they stand, so only a name in lower case can match.
  for (const auto& [status, name] : json::EnumTraits<RequestExecutionStatus>::variants)
    if (lowered == name) return status;
  return CommandError::validation("INVALID_CAPTURE_STATUS", "Capture 状态过滤条件无效");
}

Result<CaptureQuery, CommandError> capture_query_of(const CaptureListCommandRequest& request,
                                                    std::optional<Uuid> project_id) {
  CaptureQuery query;
  query.project_id = project_id;
  if (request.status) {
    auto status = parse_status_filter(*request.status);
    // An unknown status ends the request here; it is not dropped, which would widen the list.
    if (!status) return std::move(status).error();
    query.status = *status;
  }
  query.method = request.method;
  query.status_code = request.status_code;
  query.has_error = request.has_error;
  query.source_ip = request.source_ip;
  query.execution_route = request.execution_route;
  query.request_origin = request.request_origin;
  query.billable = request.billable;
  query.body_truncated = request.body_truncated;
  query.search = request.search;
  query.offset = request.offset;
  query.limit = request.limit;
  return query;
}

}  // namespace vuru::core::capture
