/*
 * Checks a set of limits in a fixed order and returns the first broken rule as the error, so a
 * caller never sees two at once.
 */
#include "core/capture/store.hpp"

namespace vuru::core::capture {

CoreResult<void> validate_limits(const RequestDebuggerLimits& limits) {
  if (limits.global_record_limit == 0) return CoreError::capture("Capture全局记录数量必须大于0");
  if (limits.project_record_limit == 0) return CoreError::capture("Capture单项目记录数量必须大于0");
  // Equal limits pass: 100 and 100 are accepted, a project limit of 101 is not.
  if (limits.global_record_limit < limits.project_record_limit)
    return CoreError::capture("Capture单项目记录限制不能大于全局限制");
  if (limits.memory_limit_bytes == 0) return CoreError::capture("Capture内存预算必须大于0");
  if (limits.body_preview_limit_bytes == 0) return CoreError::capture("Capture Body预览限制必须大于0");
  if (limits.body_preview_limit_bytes > limits.memory_limit_bytes)
    return CoreError::capture("Capture Body预览限制不能大于全局内存预算");
  return {};
}

}  // namespace vuru::core::capture
