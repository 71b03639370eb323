#include "desktop/shell/debugging_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vuru::desktop::shell {
namespace {

// Each variable with a value that opens a listener or loads code; the clearing leaves nothing of
// them and keeps every other variable, among them ones that only look alike.
TEST(DebuggingEnvironmentTest, ClearsTheInspectorAndInjectionVariablesAndNothingElse) {
  struct Variable {
    const char* name;
    const char* value;
    bool is_cleared;
  };
  const Variable table[] = {
      {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", true},
      {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223", true},
      {"WEBKIT_INSPECTOR_PIPE", "1", true},
      {"WEBKIT_INJECTED_BUNDLE_PATH", "/tmp/bundle", true},
      {"WEBKIT_EXEC_PATH", "/tmp/webkit", true},
      {"GTK_DEBUG", "interactive", true},
      {"GTK_INSPECTOR_DISPLAY", ":7", true},
      {"GTK_INSPECTOR_BACKEND", "broadway", true},
      {"GTK_MODULES", "/tmp/inject.so", true},
      {"GTK3_MODULES", "/tmp/inject.so", true},
      {"VURU_UNRELATED_SETTING", "kept", false},
      {"WEBKIT_INSPECTOR_SERVER_NOTE", "kept", false},
      {"XDG_RUNTIME_DIR_FOR_TEST", "/run/user/1000", false},
  };
  for (const Variable& v : table) ::setenv(v.name, v.value, 1);

  clear_debugging_environment();

  for (const Variable& v : table) {
    SCOPED_TRACE(v.name);
    const char* left = std::getenv(v.name);
    if (v.is_cleared) {
      EXPECT_EQ(left, nullptr);
    } else {
      ASSERT_NE(left, nullptr);
      EXPECT_STREQ(left, v.value);
      ::unsetenv(v.name);
    }
  }
  // The list the program clears is the one this table checks.
  for (std::string_view name : debugging_environment_variables()) {
    EXPECT_TRUE(std::any_of(std::begin(table), std::end(table), [&](const Variable& v) { return v.is_cleared && name == v.name; }))
        << name << " is cleared but not checked here";
  }
}

}  // namespace
}  // namespace vuru::desktop::shell
