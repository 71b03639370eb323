#pragma once
// The arguments of the dialog plug-in's "open" and "save": {"options": {...}}, every member optional.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.hpp"

namespace vuru::desktop::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "json", "yaml"

  static constexpr std::string_view json_name = "DialogFilter";
  static constexpr auto json_fields = core::json::fields(core::json::field("name", &DialogFilter::name),
                                                         core::json::field("extensions", &DialogFilter::extensions));
};

struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;  // a folder, or (save) a file name or path
  std::optional<bool> directory;            // open: pick folders instead of files
  std::optional<bool> multiple;             // open: several picks, replied as an array
  std::optional<std::vector<DialogFilter>> filters;

  static constexpr std::string_view json_name = "DialogOptions";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("title", &DialogOptions::title), core::json::field("defaultPath", &DialogOptions::default_path),
      core::json::field("directory", &DialogOptions::directory), core::json::field("multiple", &DialogOptions::multiple),
      core::json::field("filters", &DialogOptions::filters));
};

// The folder that holds `path` ("/" for a name at the root), or none for a bare name.
inline std::optional<std::string> parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// The folder a file dialog opens at when its caller names no existing folder: where the last pick
// was made, else `home` (GTK's own default is the "Recent" list, empty on a fresh account). A
// save's default path names its folder; an open's default path counts only when it is a folder.
// `is_folder` tells whether a path is an existing folder.
template <class IsFolder>
std::string dialog_start_folder(const std::optional<std::string>& default_path, bool save,
                                const std::string& last_folder, const std::string& home, IsFolder is_folder) {
  if (default_path && !default_path->empty()) {
    if (is_folder(*default_path)) return *default_path;
    if (save) {
      if (const auto folder = parent_folder(*default_path); folder && is_folder(*folder)) return *folder;
    }
  }
  if (!last_folder.empty() && is_folder(last_folder)) return last_folder;
  return home;
}

}  // namespace vuru::desktop::shell
