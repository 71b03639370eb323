#include "core/auth_flows/bodies.hpp"

#include "platform/os_info.hpp"

namespace vuru::core::auth_flows {

std::string device_platform() { return std::string(platform::platform_name); }

std::string os_label() {
  return std::string(platform::os_family_name) + " (" + std::string(platform::build_architecture()) + ")";
}

}  // namespace vuru::core::auth_flows
