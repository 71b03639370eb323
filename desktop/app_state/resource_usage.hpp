#pragma once
// ResourceUsageSnapshot: one memory sample of the process family, the `resources` member of the
// state snapshot and the resource-usage payload.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"

namespace vuru::desktop {

// All zeros with `complete` false stands for "none yet".
struct ResourceUsageSnapshot {
  std::uint64_t desktop_working_set_bytes = 0;
  std::uint64_t renderer_working_set_bytes = 0;
  std::uint64_t other_child_working_set_bytes = 0;
  std::uint64_t total_working_set_bytes = 0;
  std::uint64_t renderer_process_count = 0;
  bool complete = false;
  std::uint64_t sampled_at_ms = 0;

  boost::json::object to_json() const;

  static constexpr std::string_view json_name = "ResourceUsageSnapshot";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("desktop_working_set_bytes", &ResourceUsageSnapshot::desktop_working_set_bytes),
      core::json::field("renderer_working_set_bytes", &ResourceUsageSnapshot::renderer_working_set_bytes),
      core::json::field("other_child_working_set_bytes", &ResourceUsageSnapshot::other_child_working_set_bytes),
      core::json::field("total_working_set_bytes", &ResourceUsageSnapshot::total_working_set_bytes),
      core::json::field("renderer_process_count", &ResourceUsageSnapshot::renderer_process_count),
      core::json::field("complete", &ResourceUsageSnapshot::complete),
      core::json::field("sampled_at_ms", &ResourceUsageSnapshot::sampled_at_ms));
};

}  // namespace vuru::desktop
