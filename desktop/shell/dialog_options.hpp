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

}  // namespace vuru::desktop::shell
