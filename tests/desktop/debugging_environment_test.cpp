#include "desktop/shell/debugging_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vuru::desktop::shell {
namespace {

TEST(DebuggingEnvironmentTest, ClearsTheInspectorAndInjectionVariablesAndNothingElse) {
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE",
                           "WEBKIT_INJECTED_BUNDLE_PATH", "GTK_DEBUG", "GTK_MODULES", "GTK3_MODULES"}) {
    ::setenv(name, "127.0.0.1:9222", 1);
  }
  ::setenv("VURU_UNRELATED_SETTING", "kept", 1);

  clear_debugging_environment();

  for (std::string_view name : debugging_environment_variables()) {
    EXPECT_EQ(std::getenv(std::string(name).c_str()), nullptr) << name;
  }
  ASSERT_NE(std::getenv("VURU_UNRELATED_SETTING"), nullptr);
  EXPECT_STREQ(std::getenv("VURU_UNRELATED_SETTING"), "kept");
  ::unsetenv("VURU_UNRELATED_SETTING");
}

}  // namespace
}  // namespace vuru::desktop::shell
