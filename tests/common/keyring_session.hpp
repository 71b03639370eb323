#pragma once
// Runs part of a test program again inside a D-Bus session and a gnome-keyring of its own, for the
// tests that need a real Secret Service. The inner run sees `inside_variable` set and runs the
// tests of `filter`; the outer one checks what it printed.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace vuru::testing {

// $1 = the test program, $2 = the gtest filter, $3 = the variable that marks the inner run. The
// daemon runs in the foreground as a child of this script, which ends it by its pid; a non-empty
// password unlocks (or creates) the login keyring without a prompt.
inline constexpr const char* kKeyringSessionScript = R"sh(
printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/daemon.log" 2>&1 &
daemon=$!
gdbus wait --session --timeout 30 org.freedesktop.secrets || { kill "$daemon"; exit 91; }
env "$3=1" "$1" --gtest_filter="$2" --gtest_color=no
status=$?
kill "$daemon"
wait "$daemon" 2>/dev/null
exit $status
)sh";

// The keyring's password in that session.
inline constexpr std::string_view kKeyringSessionPassword = "test-password";

inline std::string keyring_shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct KeyringSessionRun {
  std::string skipped;  // why the run could not start, when it did not
  int status = -1;
  std::string output;
};

// Runs the tests of `filter` of this program inside the session, bounded by `timeout_seconds`.
// No display is passed on, so nothing can prompt on the user's screen: an unlock prompt there is
// dismissed.
inline KeyringSessionRun run_in_keyring_session(std::string_view inside_variable, std::string_view filter,
                                                int timeout_seconds = 120) {
  KeyringSessionRun run;
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "gdbus", "timeout", "env"}) {
    if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) != 0) {
      run.skipped = std::string(program) + " is not installed; the Secret Service run is skipped";
      return run;
    }
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vuru-keyring-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    run.skipped = "no temporary folder";
    return run;
  }
  const std::filesystem::path home = pattern;
  const std::filesystem::path runtime = home / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + keyring_shell_quoted(home.string()) +
      " XDG_RUNTIME_DIR=" + keyring_shell_quoted(runtime.string()) +
      " XDG_DATA_HOME=" + keyring_shell_quoted((home / ".local/share").string()) +
      " XDG_CONFIG_HOME=" + keyring_shell_quoted((home / ".config").string()) +
      " XDG_CACHE_HOME=" + keyring_shell_quoted((home / ".cache").string()) + " timeout -k 5 " +
      std::to_string(timeout_seconds) + " dbus-run-session -- sh -c " + keyring_shell_quoted(kKeyringSessionScript) +
      " sh " + keyring_shell_quoted(self) + " " + keyring_shell_quoted(filter) + " " +
      keyring_shell_quoted(inside_variable) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    run.skipped = "popen failed";
    return run;
  }
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  run.status = ::pclose(pipe);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return run;
}

// The outer test's checks: the inner run ended well and ran `tests` tests, none skipped.
inline void expect_keyring_session_passed(const KeyringSessionRun& run, int tests) {
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "session status " << run.status << "\n"
                                                                     << run.output;
  const std::string passed = "[  PASSED  ] " + std::to_string(tests) + (tests == 1 ? " test." : " tests.");
  EXPECT_NE(run.output.find(passed), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
}

}  // namespace vuru::testing
