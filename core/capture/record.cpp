/*
 * Builds and measures the capture types: a body is cut to its preview, header pairs become header
 * lines, a full record is reduced to its summary, and its size is estimated for the store's byte
 * budget. The byte codec carries raw bytes through JSON, and the writers turn whole values into
 * text. Nothing here keeps state, so the functions can be called in any order.
 */
#include "core/capture/record.hpp"

#include "core/common/saturating.hpp"

#include <algorithm>
#include <limits>

namespace vuru::core::capture {

// The target is assigned only after the whole array was read, so a failure leaves it as it was.
Result<void, json::Error> ByteArrayCodec::read(json::Source& src, std::string& out) {
  std::vector<std::uint8_t> numbers;
  if (auto r = json::Codec<std::vector<std::uint8_t>>::read(src, numbers); !r) return r;
  out.assign(numbers.begin(), numbers.end());
  return {};
}

Result<void, json::Error> ByteArrayCodec::write(json::Sink& sink, const std::string& bytes) {
  sink.begin_array();
  // The cast comes first because char may be signed: byte 0xFF would otherwise be -1 instead of
  // 255.
  for (const char byte : bytes) sink.unsigned_integer(static_cast<unsigned char>(byte));
  sink.end_array();
  return {};
}

CaptureBody cut_body_preview(std::string_view body, std::uint64_t limit_bytes) {
  // The minimum is taken in 64 bits and is at most body.size(), so narrowing loses nothing. Ten
  // bytes with limit 4 keep 4, with total 10 and truncated true; with limit 10 the body is whole.
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit_bytes, body.size()));
  return CaptureBody{std::string(body.substr(0, kept)), body.size(), body.size() > limit_bytes};
}

std::vector<CaptureHeaderLine> header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<CaptureHeaderLine> lines;
  lines.reserve(headers.size());
  for (const auto& [name, value] : headers) lines.push_back({name, value});
  return lines;
}

CaptureRecordSummary summary_of(const CaptureRecord& r) {
  CaptureRecordSummary s;
  s.capture_id = r.capture_id;
  s.request_id = r.request_id;
  s.project_id = r.project_id;
  s.started_at = r.started_at;
  s.method = r.method;
  s.public_scheme = r.public_scheme;
  s.public_host = r.public_host;
  s.display_path = r.public_path_and_query;
  s.status = r.status;
  s.status_code = r.status_code;
  s.duration_ms = r.duration_ms;
  // The size of the whole body, not of the stored preview.
  s.request_size = r.request_body.total_size;
  s.response_size = r.response_body.total_size;
  s.error_code = r.error_code;
  s.source_ip = r.source_ip;
  s.origin_source_ip = r.origin_source_ip;
  s.execution_route = r.execution_route;
  s.request_origin = r.request_origin;
  s.source_kind = r.source_kind;
  s.developer_request_id = r.developer_request_id;
  s.origin_capture_id = r.origin_capture_id;
  s.billable = r.billable;
  s.request_body_truncated = r.request_body.truncated;
  s.response_body_truncated = r.response_body.truncated;
  return s;
}

namespace {

// Charged to each record, so even one with empty texts and bodies uses up budget.
constexpr std::uint64_t kRecordOverheadBytes = 1024;

std::uint64_t optional_size(const std::optional<std::string>& text) noexcept { return text ? text->size() : 0; }

std::uint64_t header_bytes(const std::vector<CaptureHeaderLine>& headers) noexcept {
  std::uint64_t total = 0;
  for (const auto& h : headers) total = saturating_add(total, h.name.size() + h.value.size());
  return total;
}

}  // namespace

// The in-memory store calls this when a record is inserted, completed and removed, so the result
// must depend on the record alone. A new text member left out of these lists would not count
// against the budget. Sums stop at the maximum instead of wrapping.
std::uint64_t estimate_memory_bytes(const CaptureRecord& r) noexcept {
  std::uint64_t total = kRecordOverheadBytes;
  for (const std::string* text : {&r.request_id, &r.method, &r.public_scheme, &r.public_host,
                                  &r.public_path_and_query, &r.upstream_path_and_query, &r.source_ip,
                                  &r.target_scheme, &r.target_host, &r.upstream_host})
    total = saturating_add(total, text->size());
  for (const auto* text : {&r.origin_source_ip, &r.error_stage, &r.error_code, &r.error_message})
    total = saturating_add(total, optional_size(*text));
  total = saturating_add(total, header_bytes(r.request_headers));
  total = saturating_add(total, header_bytes(r.response_headers));
  total = saturating_add(total, r.request_body.bytes.size());
  return saturating_add(total, r.response_body.bytes.size());
}

boost::json::value CaptureChangeEvent::to_json() const { return json::event_object(change); }

std::string to_json_text(const CaptureRecord& record) { return detail::compact_json(record); }
std::string to_json_text(const CaptureRecordSummary& summary) { return detail::compact_json(summary); }
std::string to_json_text(const CaptureControlState& state) { return detail::compact_json(state); }
std::string to_json_text(const CaptureStats& stats) { return detail::compact_json(stats); }

}  // namespace vuru::core::capture
