#include "platform/credential_store_secret_service.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/platform/platform_test_support.hpp"

namespace vuru::platform {
namespace {

// Marks every process of one keyring session, so that the test can find the daemons afterwards:
// gnome-keyring-daemon detaches from the session and would otherwise outlive it.
constexpr const char* kSessionMarkVariable = "VURU_KEYRING_SESSION_MARK";

// The whole session is bounded; the table itself takes a second or two.
constexpr int kSessionTimeoutSeconds = 120;

// Runs inside dbus-run-session with $1 = this test program and $2 = the gtest filter. A non-empty
// password unlocks (or first creates) the login keyring without any prompt; with an empty one the
// daemon would try to show a GUI prompter. The daemon outlives this script, so its output goes to a
// file rather than to the pipe the test reads to its end. Waiting until the unlocked daemon owns the
// Secret Service name keeps the first request from starting a second daemon through bus activation.
constexpr const char* kSessionScript = R"sh(
printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >"$HOME/daemon.log" 2>&1 || exit 90
if command -v gdbus >/dev/null 2>&1; then
  gdbus wait --session --timeout 30 org.freedesktop.secrets || exit 91
fi
VURU_SECRET_SERVICE_SESSION=1 "$1" --gtest_filter="$2" --gtest_color=no
)sh";

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool is_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view folders(path);
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
  }
  return false;
}

// Kills every process whose environment still carries this session's mark. Normally none is left:
// the daemons leave with the bus. This catches those that did not.
void kill_session_processes(const std::string& mark) {
  const std::string wanted = std::string(kSessionMarkVariable) + "=" + mark;
  for (const auto& item : std::filesystem::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ_file(item.path() / "environ", std::ios::binary);
    const std::string environ_bytes{std::istreambuf_iterator<char>(environ_file), {}};
    std::size_t start = 0;
    while (start < environ_bytes.size()) {
      std::size_t end = environ_bytes.find('\0', start);
      if (end == std::string::npos) end = environ_bytes.size();
      if (std::string_view(environ_bytes).substr(start, end - start) == wanted) {
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        break;
      }
      start = end + 1;
    }
  }
}

TEST(SecretServiceCredentialStore, PassesTheStoreTableInItsOwnKeyringSession) {
  if (test::inside_keyring_session()) GTEST_SKIP() << "already inside the keyring session";
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "timeout", "env"}) {
    if (!is_on_path(program)) GTEST_SKIP() << program << " is not installed; the Secret Service run is skipped";
  }
  test::TempFolder home;
  test::TempFolder runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string home_folder = home.path().string();
  const std::string& mark = home_folder;  // unique to this run

  // The folders go into the environment of the bus itself, so that a daemon it activates uses them
  // too; no display is passed on, so nothing can prompt on the user's screen.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(kSessionMarkVariable) + "=" + shell_quoted(mark) +
      " HOME=" + shell_quoted(home_folder) + " XDG_RUNTIME_DIR=" + shell_quoted(runtime.path().string()) +
      " XDG_DATA_HOME=" + shell_quoted(home_folder + "/.local/share") +
      " XDG_CONFIG_HOME=" + shell_quoted(home_folder + "/.config") +
      " XDG_CACHE_HOME=" + shell_quoted(home_folder + "/.cache") + " timeout -k 5 " +
      std::to_string(kSessionTimeoutSeconds) + " dbus-run-session -- sh -c " + shell_quoted(kSessionScript) +
      " sh " + shell_quoted(self) + " " + shell_quoted("Stores/CredentialStoreBehaviour.*") + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  kill_session_processes(mark);

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream log(home.path() / "daemon.log");
    const std::string daemon_output{std::istreambuf_iterator<char>(log), {}};
    FAIL() << "session status " << status << "\n" << output << "\ngnome-keyring-daemon:\n" << daemon_output;
  }
  EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
  EXPECT_EQ(output.find("[  PASSED  ] 0 tests"), std::string::npos) << output;
  EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}

TEST(SecretServiceCredentialStore, ReportsUnavailableWhenNoSessionBusAnswers) {
  if (test::inside_keyring_session()) GTEST_SKIP() << "needs a process without a session bus";
  test::TempFolder folder;
  // A bus address whose socket does not exist: the connection fails at once, with no daemon started.
  const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "no-bus").string());
  SecretServiceCredentialStore store;

  auto read = store.read("com.vexlin.vuru", "device-identity-v1");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreErrorKind::unavailable);
  EXPECT_FALSE(read.error().text().empty());
  auto written = store.write("com.vexlin.vuru", "device-identity-v1", "secret");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, StoreErrorKind::unavailable);
  auto removed = store.remove("com.vexlin.vuru", "device-identity-v1");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, StoreErrorKind::unavailable);
  // The size limit still comes first.
  auto too_large = store.write("com.vexlin.vuru", "device-identity-v1", std::string(1281, 'a'));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, StoreErrorKind::secret_too_large);
}

}  // namespace
}  // namespace vuru::platform
