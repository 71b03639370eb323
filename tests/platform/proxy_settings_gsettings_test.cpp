// The GSettings proxy store, always on GIO's memory backend: the test runs itself again in a child
// process with GSETTINGS_BACKEND=memory, so the desktop's own proxy settings are never touched.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/proxy_settings_gsettings.hpp"

extern char** environ;

namespace vuru::platform {
namespace {

bool on_memory_backend() {
  const char* backend = std::getenv("GSETTINGS_BACKEND");
  return backend != nullptr && std::string(backend) == "memory";
}

// Runs this one test again in a child with the memory backend; its exit status.
int run_in_child(const std::string& filter) {
  std::vector<std::string> env{"GSETTINGS_BACKEND=memory"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("GSETTINGS_BACKEND=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string arg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LinuxProxySettings, MapsTheFourValuesOntoGnomeProxyKeys) {
  if (!on_memory_backend()) {
    ASSERT_EQ(run_in_child("LinuxProxySettings.MapsTheFourValuesOntoGnomeProxyKeys"), 0);
    return;
  }
  LinuxProxySettings s;
  if (!s.open_for_reading()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  EXPECT_FALSE(s.managed_by_policy().value());
  // Nothing set: every value absent.
  EXPECT_TRUE(s.read_text(ProxyValue::auto_config_url).error().is_not_found());
  EXPECT_TRUE(s.read_number(ProxyValue::proxy_enable).error().is_not_found());
  EXPECT_TRUE(s.read_text(ProxyValue::proxy_server).error().is_not_found());
  EXPECT_TRUE(s.read_text(ProxyValue::proxy_override).error().is_not_found());

  // A manual proxy as the user sets it.
  ASSERT_TRUE(s.set_number(ProxyValue::proxy_enable, 1));
  ASSERT_TRUE(s.set_text(ProxyValue::proxy_server, "corp.example:3128"));
  ASSERT_TRUE(s.set_text(ProxyValue::proxy_override, "localhost;127.0.0.0/8"));
  EXPECT_EQ(s.read_number(ProxyValue::proxy_enable).value(), 1u);
  EXPECT_EQ(s.read_text(ProxyValue::proxy_server).value(), "corp.example:3128");
  EXPECT_EQ(s.read_text(ProxyValue::proxy_override).value(), "localhost;127.0.0.0/8");
  EXPECT_TRUE(s.read_text(ProxyValue::auto_config_url).error().is_not_found());

  // The PAC as apply writes it, then everything back to no user value.
  ASSERT_TRUE(s.set_number(ProxyValue::proxy_enable, 0));
  ASSERT_TRUE(s.set_text(ProxyValue::auto_config_url, "http://127.0.0.1:5/pac/a/proxy.pac"));
  EXPECT_EQ(s.read_text(ProxyValue::auto_config_url).value(), "http://127.0.0.1:5/pac/a/proxy.pac");
  EXPECT_EQ(s.read_number(ProxyValue::proxy_enable).value(), 0u);
  ASSERT_TRUE(s.announce_change());
  for (auto value : {ProxyValue::auto_config_url, ProxyValue::proxy_enable, ProxyValue::proxy_server,
                     ProxyValue::proxy_override})
    ASSERT_TRUE(s.reset(value));
  EXPECT_TRUE(s.read_number(ProxyValue::proxy_enable).error().is_not_found());
  EXPECT_TRUE(s.read_text(ProxyValue::proxy_server).error().is_not_found());
  EXPECT_FALSE(s.read_text(ProxyValue::proxy_enable));  // a number is not read as text
}

}  // namespace
}  // namespace vuru::platform
