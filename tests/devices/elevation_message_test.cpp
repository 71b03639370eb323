#include "core/devices/device_lifecycle_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vuru::core::devices {
namespace {

// The devices page knows a missing SMS elevation by its message alone (the service answers with
// the generic authentication code), so its copy of the message must be the native one.
TEST(ElevationMessage, ThePageMatchesTheNativeMessage) {
  std::ifstream file{std::string(VURU_FRONTEND_SOURCES) + "/ipc/device_commands.ts"};
  ASSERT_TRUE(file) << "frontend/src/ipc/device_commands.ts";
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  std::smatch found;
  ASSERT_TRUE(std::regex_search(source, found, std::regex{R"re(ELEVATION_REQUIRED\s*=\s*"([^"]*)")re"}));
  EXPECT_EQ(found[1].str(), kElevationRequired);
}

}  // namespace
}  // namespace vuru::core::devices
