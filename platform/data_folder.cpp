#include "platform/data_folder.hpp"

#include <unistd.h>

#include <cstdlib>

namespace vuru::platform {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto v = non_empty_env("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(*v);
  if (auto v = non_empty_env("HOME")) return std::filesystem::path(*v) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> vuru_data_folder() {
  auto root = local_app_data();
  if (!root) return std::nullopt;
  return *root / "Vexlin" / "Vuru";
}

std::optional<std::string> computer_name() {
  if (auto v = non_empty_env("COMPUTERNAME")) return v;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
  return std::nullopt;
}

}  // namespace vuru::platform
