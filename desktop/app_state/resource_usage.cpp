#include "desktop/app_state/resource_usage.hpp"

namespace vuru::desktop {

boost::json::object ResourceUsageSnapshot::to_json() const {
  boost::json::object o;
  o["desktop_working_set_bytes"] = desktop_working_set_bytes;
  o["renderer_working_set_bytes"] = renderer_working_set_bytes;
  o["other_child_working_set_bytes"] = other_child_working_set_bytes;
  o["total_working_set_bytes"] = total_working_set_bytes;
  o["renderer_process_count"] = renderer_process_count;
  o["complete"] = complete;
  o["sampled_at_ms"] = sampled_at_ms;
  return o;
}

}  // namespace vuru::desktop
