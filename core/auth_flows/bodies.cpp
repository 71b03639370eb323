/*
 * Builds the device description for the sign-in bodies from the caller's values and this build's
 * constants.
 */
#include "core/auth_flows/bodies.hpp"

#include <utility>

#include "platform/os_info.hpp"

namespace vuru::core::auth_flows {

std::string device_platform() { return std::string(platform::platform_name); }

std::string os_label() {
  return std::string(platform::os_family_name) + " (" + std::string(platform::build_architecture()) + ")";
}

SignedDevice signed_device(std::string public_key, std::string signature, std::string device_name) {
  // Positional, in SignedDevice's member order: swapped strings would still compile. os_version is
  // always set here, never null.
  return SignedDevice{std::move(public_key), std::move(signature), std::move(device_name), device_platform(),
                      os_label(),            std::string(kClientVersion), kProtocolVersion};
}

}  // namespace vuru::core::auth_flows
