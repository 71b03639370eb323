#pragma once
// Capture search and paging: a filtered, paged view of the store's summaries, newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/record.hpp"
#include "core/capture/store.hpp"
#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::capture {

inline constexpr std::uint64_t kMaxCapturePageSize = 500;
inline constexpr std::size_t kMaxCaptureMethodFilterBytes = 32;
inline constexpr std::size_t kMaxCaptureSearchChars = 256;

// The capture_list argument as the front end sends it (object, or array of the 13 members).
struct CaptureListCommandRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> method;
  std::optional<std::string> status;
  std::optional<std::uint16_t> status_code;
  std::optional<bool> has_error;
  std::optional<std::string> source_ip;
  std::optional<CaptureExecutionRoute> execution_route;
  std::optional<CaptureRequestOrigin> request_origin;
  std::optional<bool> billable;
  std::optional<bool> body_truncated;
  std::optional<std::string> search;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;

  static constexpr std::string_view json_name = "CaptureListCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &CaptureListCommandRequest::project_id),
      json::field("method", &CaptureListCommandRequest::method),
      json::field("status", &CaptureListCommandRequest::status),
      json::field("status_code", &CaptureListCommandRequest::status_code),
      json::field("has_error", &CaptureListCommandRequest::has_error),
      json::field("source_ip", &CaptureListCommandRequest::source_ip),
      json::field("execution_route", &CaptureListCommandRequest::execution_route),
      json::field("request_origin", &CaptureListCommandRequest::request_origin),
      json::field("billable", &CaptureListCommandRequest::billable),
      json::field("body_truncated", &CaptureListCommandRequest::body_truncated),
      json::field("search", &CaptureListCommandRequest::search),
      json::field("offset", &CaptureListCommandRequest::offset),
      json::field("limit", &CaptureListCommandRequest::limit));
};

// The request with its project and status typed; method, source_ip and search still raw.
struct CaptureQuery {
  std::optional<Uuid> project_id;
  std::optional<std::string> method;
  std::optional<RequestExecutionStatus> status;
  std::optional<std::uint16_t> status_code;
  std::optional<bool> has_error;
  std::optional<std::string> source_ip;
  std::optional<CaptureExecutionRoute> execution_route;
  std::optional<CaptureRequestOrigin> request_origin;
  std::optional<bool> billable;
  std::optional<bool> body_truncated;
  std::optional<std::string> search;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;

  // Whether `summary` passes every filter that is set. `method_filter` is the trimmed method,
  // `needle` the trimmed, ASCII-lowered search (none when empty).
  bool matches(const CaptureRecordSummary& summary, const std::optional<std::string>& method_filter,
               const std::optional<std::string>& needle) const;
};

struct CaptureListPage {
  std::vector<CaptureRecordSummary> items;  // newest first
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;

  std::string to_json() const;

  static constexpr std::string_view json_name = "CaptureListPage";
  static constexpr auto json_fields =
      json::fields(json::field("items", &CaptureListPage::items), json::field("total", &CaptureListPage::total),
                   json::field("offset", &CaptureListPage::offset), json::field("limit", &CaptureListPage::limit));
};

// INVALID_CAPTURE_STATUS (VALIDATION) unless the trimmed, ASCII-lowered text names a status.
Result<RequestExecutionStatus, CommandError> parse_status_filter(std::string_view text);

// The query of a list request: `project_id` as the caller read the request's (none: no filter),
// the status by parse_status_filter, every other member as given.
Result<CaptureQuery, CommandError> capture_query_of(const CaptureListCommandRequest& request,
                                                    std::optional<Uuid> project_id);

// Checks the query (page size, method, source address, search length), then filters one snapshot
// of the store's summaries and pages it. Nothing in the store changes.
CoreResult<CaptureListPage> list_captures(const RequestDebugStore& store, const CaptureQuery& query);

}  // namespace vuru::core::capture
