#pragma once
// Tests of the GSettings proxy store run on GIO's memory backend, never on the desktop's own
// settings: a test that finds itself on another backend runs itself again in a child process with
// GSETTINGS_BACKEND=memory and takes the child's result.
//
//   if (!vuru::test::on_memory_gsettings_backend()) {
//     ASSERT_EQ(vuru::test::rerun_on_memory_gsettings_backend(), 0);
//     return;
//   }

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vuru::test {

// The names the GNOME proxy store records its settings under, as they stand in a lease.
inline constexpr const char* kGnomeHost = "org.gnome.system.proxy.http host";
inline constexpr const char* kGnomePort = "org.gnome.system.proxy.http port";
inline constexpr const char* kGnomeIgnoreHosts = "org.gnome.system.proxy ignore-hosts";
inline constexpr const char* kGnomeAutoconfigUrl = "org.gnome.system.proxy autoconfig-url";
inline constexpr const char* kGnomeMode = "org.gnome.system.proxy mode";

inline bool on_memory_gsettings_backend() {
  const char* backend = std::getenv("GSETTINGS_BACKEND");
  return backend != nullptr && std::string(backend) == "memory";
}

// Runs the current test again in a child on the memory backend; the child's exit status, or -1
// when it could not be started or did not exit.
inline int rerun_on_memory_gsettings_backend() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> env{"GSETTINGS_BACKEND=memory"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("GSETTINGS_BACKEND=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vuru::test
