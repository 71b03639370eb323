#pragma once
// The capture hooks the HTTP forwarder records through; they live in the capture area (its
// RequestDebugger implements them). These names keep the forwarding code reading as before.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/capture/capture_hooks.hpp"

namespace vuru::core::tunnel_http {

using capture::CaptureBody;
using capture::CaptureHeaderLine;
using capture::CaptureHooks;
using capture::CaptureRecordStart;
using capture::NullCaptureHooks;

// A preview of `body` cut to `limit` bytes.
inline CaptureBody capture_body(std::string_view body, std::uint64_t limit) {
  return capture::cut_body_preview(body, limit);
}

// Header pairs as capture header lines.
inline std::vector<CaptureHeaderLine> capture_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<CaptureHeaderLine> lines;
  lines.reserve(headers.size());
  for (const auto& [name, value] : headers) lines.push_back({name, value});
  return lines;
}

}  // namespace vuru::core::tunnel_http
