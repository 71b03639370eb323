#pragma once
// Turning a captured request into a documented operation: method, path, query and header
// parameters, schemas inferred from JSON bodies, content types and status, and optionally a
// sanitised copy of the exchange as an example. Query values whose names look like secrets are
// stored as "<redacted>", like secret members of bodies.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/capture/detail_view.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::api_document {

inline constexpr std::size_t kMaxInterfaceNameCharacters = 128;
inline constexpr std::size_t kMaxGroupIdCharacters = 128;
inline constexpr std::string_view kNonJsonExample = "<example omitted: non-json body>";
inline constexpr std::string_view kCapturedExampleName = "真实请求示例";

struct CaptureImportRequest {
  std::string interface_name;
  std::string group_id;
  bool include_snapshot = false;
};

// Appends the group `id` unless one has that id; "文档工作区 groups 字段无效" without a groups array.
CoreResult<void> ensure_group(boost::json::object& root, std::string_view id);

// "boolean", "integer", "number" or "string".
std::string infer_text_type(std::string_view text);

// The fields and the operation get fresh ids; API_DOCUMENT_CLIENT_ERROR when the random source fails.
CoreResult<boost::json::object> captured_query_field(const capture::CaptureFormField& parameter);
CoreResult<boost::json::object> captured_header_field(const capture::CaptureHeaderView& header);
boost::json::value captured_body_example(const capture::CaptureBodyView& body);
boost::json::value captured_body_schema(const capture::CaptureBodyView& body);
std::string captured_example_name(std::optional<std::uint16_t> status);
boost::json::object captured_request_snapshot(const capture::CaptureDetailView& detail);
boost::json::object captured_response_snapshot(const capture::CaptureDetailView& detail);

// The operation object of the capture (new ids), with its example when `include_snapshot`.
CoreResult<boost::json::object> captured_operation(const capture::CaptureDetailView& detail, std::string_view group_id,
                                                   std::string_view name, bool include_snapshot);

}  // namespace vuru::core::api_document
