#include "desktop/app_state/resource_usage.hpp"

namespace vuru::desktop {

// The record's own codec; nothing in it lacks a JSON form.
boost::json::object ResourceUsageSnapshot::to_json() const { return core::json::to_value(*this).value().as_object(); }

}  // namespace vuru::desktop
