/*
 * Tests the working directory against the temporary roots, symlinks resolved, to choose a parent,
 * then creates a randomly named folder there.
 */
#include "tests/common/folders.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/common/uuid.hpp"

namespace vuru::testing {
namespace {

namespace fs = std::filesystem;

// Compares whole components after resolving links: against /tmp, "/tmp/a" gives "a" and /tmp
// itself gives ".", so both count as below, while "/tmpx" gives "../tmpx" and does not.
bool below(const fs::path& path, const fs::path& root) {
  const auto relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(root));
  return !relative.empty() && *relative.begin() != "..";
}

bool is_below_temp(const fs::path& path) {
  std::vector<fs::path> roots = {"/tmp", "/var/tmp", "/dev/shm"};
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) roots.emplace_back(tmpdir);
  for (const auto& root : roots) {
    if (below(path, root)) return true;
  }
  return false;
}

}  // namespace

fs::path make_folder_outside_temp(std::string_view prefix) {
  fs::path parent = fs::current_path();
  if (is_below_temp(parent)) {
    const char* home = std::getenv("HOME");
    parent = fs::path(home && *home ? home : "/root") / ".cache" / "vuru-test-folders";
  }
  auto folder = parent / (std::string(prefix) + core::Uuid::v4().value().to_string());
  // Creates missing parents too, which the fallback below the home directory may need; throws on
  // failure.
  fs::create_directories(folder);
  return folder;
}

}  // namespace vuru::testing
