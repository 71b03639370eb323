// Content workspace records as read from disk: the bytes are written to a file in a private folder
// and read back through the reader the workspace uses (first byte mod 4: the pointer file, the
// workspace manifest, an account manifest, a project manifest). A record that reads writes a text
// that reads to the same record, and every project path an account manifest or a pending clean-up
// names resolves below its folder or not at all.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/common/uuid.hpp"
#include "core/content_workspace/layout.hpp"
#include "core/content_workspace/records.hpp"
#include "core/json/json.hpp"
#include "fuzz/fuzz_target.hpp"

namespace fs = std::filesystem;
namespace cw = vuru::core::content_workspace;
namespace json = vuru::core::json;

namespace {

// The folder the bytes are written to, one per process, removed at exit.
const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path path = fs::temp_directory_path() / ("vuru-fuzz-workspace-" + std::to_string(::getpid()));
    fs::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return path;
  }();
  return dir;
}

fs::path write_input(std::string_view name, std::string_view bytes) {
  const fs::path path = scratch() / std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

template <class Record>
void check_round_trip(const Record& record) {
  auto written = json::to_text(record);
  VURU_FUZZ_CHECK(written.has_value());
  auto again = json::from_text<Record>(*written);
  VURU_FUZZ_CHECK(again.has_value());
  VURU_FUZZ_CHECK(json::to_text(*again).value() == *written);
}

// A resolved path is `base` followed by at least one plain name: nothing that climbs out.
void check_below(const fs::path& base, std::string_view text) {
  auto resolved = cw::resolve_binding_path(base, text);
  if (!resolved) return;
  const fs::path relative = resolved->lexically_relative(base);
  VURU_FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
  for (const auto& part : relative) VURU_FUZZ_CHECK(part != ".." && part != "." && !part.empty());
  VURU_FUZZ_CHECK(resolved->string().starts_with(base.string() + "/"));
}

}  // namespace

VURU_FUZZ_TARGET(content_workspace) {
  if (size == 0) return 0;
  const std::string_view bytes = vuru::fuzz::as_text(data + 1, size - 1);
  static const vuru::core::Uuid account = vuru::core::Uuid::parse("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b").value();
  const fs::path account_dir = scratch() / cw::account_directory_name(account);
  switch (data[0] % 4) {
    case 0:
      if (auto pointer = cw::read_pointer(write_input("pointer.json", bytes)); pointer && *pointer) {
        check_round_trip(**pointer);
      }
      break;
    case 1:
      if (auto manifest = cw::read_workspace_manifest(write_input(cw::kWorkspaceManifestName, bytes))) {
        check_round_trip(*manifest);
        for (const auto& entry : manifest->pending_cleanup) check_below(scratch(), entry.relative_path);
      }
      break;
    case 2:
      if (auto manifest = cw::read_account_manifest_checked(write_input(cw::kAccountManifestName, bytes), account)) {
        check_round_trip(*manifest);
        for (const auto& [name, entry] : manifest->projects) check_below(account_dir, entry.relative_path);
      }
      break;
    case 3:
      if (auto manifest = cw::read_project_manifest(write_input(cw::kProjectManifestName, bytes))) {
        check_round_trip(*manifest);
      }
      break;
  }
  return 0;
}
