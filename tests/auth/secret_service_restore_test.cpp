#include "core/auth/auth_manager.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/credential_store_secret_service.hpp"
#include "tests/auth/auth_test_support.hpp"

namespace vuru::core::auth::test {
namespace {

// Set inside the D-Bus session the outer test starts; there the inner test runs for real.
constexpr const char* kInsideVariable = "VURU_AUTH_KEYRING_SESSION";
constexpr int kSessionTimeoutSeconds = 120;

// $1 = this program, $2 = the gtest filter. The daemon runs in the foreground as a child of this
// script, so the script ends it by its own pid; a non-empty password unlocks (or creates) the
// login keyring without a prompt.
constexpr const char* kSessionScript = R"sh(
printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/daemon.log" 2>&1 &
daemon=$!
gdbus wait --session --timeout 30 org.freedesktop.secrets || { kill "$daemon"; exit 91; }
VURU_AUTH_KEYRING_SESSION=1 "$1" --gtest_filter="$2" --gtest_color=no
status=$?
kill "$daemon"
wait "$daemon" 2>/dev/null
exit $status
)sh";

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class SecretServiceRestore : public AuthTest {};

// Runs only inside the keyring session: the whole start-up restore through the Secret Service.
TEST_F(SecretServiceRestore, InsideKeyring) {
  if (std::getenv(kInsideVariable) == nullptr) GTEST_SKIP() << "runs inside the keyring session started below";
  auto keyring = std::make_shared<platform::SecretServiceCredentialStore>();
  auto env = environment_for(origin_);
  ASSERT_TRUE(env);
  auto manager = AuthManager::create(std::move(env).value(), identity_, keyring);
  ASSERT_TRUE(manager) << manager.error().display();
  PlatformCredentialStore store(entry(), keyring);
  ASSERT_TRUE(store.save((*manager)->api_origin(), session_.sign_in().refresh_token));
  const FakeTokenPair next = session_.arm_refresh();

  auto restored = run_to_completion((*manager)->restore_session());
  ASSERT_TRUE(restored) << restored.error().display();
  ASSERT_TRUE(restored->has_value());
  EXPECT_TRUE((*restored)->credential_persisted);
  auto loaded = store.load();
  ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "no record" : loaded.error().display());
  EXPECT_EQ((*loaded)->refresh_token, next.refresh_token);

  session_.answer_logout();
  ASSERT_TRUE(run_to_completion((*manager)->logout()));
  auto after = keyring->read(kCredentialService, entry());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value()) << "logout leaves no refresh credential in the keyring";
  expect_clean_audit();
}

TEST(SecretServiceRestoreSession, RestoresAndLogsOutThroughAnIsolatedKeyring) {
  if (std::getenv(kInsideVariable) != nullptr) GTEST_SKIP() << "already inside the keyring session";
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "gdbus", "timeout", "env"}) {
    if (!on_path(program)) GTEST_SKIP() << program << " is not installed; the Secret Service run is skipped";
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vuru-auth-keyring-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path home = pattern;
  const std::filesystem::path runtime = home / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  // No display is passed on, so nothing can prompt on the user's screen.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + shell_quoted(home.string()) + " XDG_RUNTIME_DIR=" + shell_quoted(runtime.string()) +
      " XDG_DATA_HOME=" + shell_quoted((home / ".local/share").string()) + " XDG_CONFIG_HOME=" + shell_quoted((home / ".config").string()) +
      " timeout -k 5 " + std::to_string(kSessionTimeoutSeconds) + " dbus-run-session -- sh -c " + shell_quoted(kSessionScript) +
      " sh " + shell_quoted(self) + " " + shell_quoted("SecretServiceRestore.InsideKeyring") + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "session status " << status << "\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}

}  // namespace
}  // namespace vuru::core::auth::test
