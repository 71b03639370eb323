/*
 * Decides which page calls may go on to a command. build_table turns the constant lists and the
 * own command names into a map from full name to grants; admit looks at the kind of name, asks
 * resolve for the grants that fit the caller and returns them with the call. Names with the
 * plug-in prefix need a grant whoever calls. An Admission holds views into the name it was given,
 * so that name must outlive it.
 */
#include "desktop/ipc/permissions.hpp"

#include <array>

#include "desktop/app/app_config.hpp"
#include "desktop/ipc/dispatcher.hpp"

namespace vuru::desktop::ipc {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginGrants {
  std::string_view plugin;
  std::span<const std::string_view> commands;
};

// The default permission sets of the nine core plug-ins plus the dialog plug-in's open and save.
// "runtime_version" is this runtime's own version query of the app plug-in.
constexpr std::array<std::string_view, 8> kApp{"bundle_type", "identifier", "name", "register_listener",
                                              "remove_listener", "supports_multiple_windows", "version",
                                              "runtime_version"};
constexpr std::array<std::string_view, 2> kDialog{"open", "save"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> kMenu{
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text"};
constexpr std::array<std::string_view, 8> kPath{"basename", "dirname", "extname", "is_absolute",
                                               "join", "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::array<std::string_view, 4> kWebview{"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                                  "webview_size"};
constexpr std::array<std::string_view, 28> kWindow{
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};

constexpr std::array<PluginGrants, 10> kGrants{{
    {"app", kApp}, {"dialog", kDialog}, {"event", kEvent}, {"image", kImage}, {"menu", kMenu},
    {"path", kPath}, {"resources", kResources}, {"tray", kTray}, {"webview", kWebview}, {"window", kWindow},
}};

constexpr std::size_t grant_count() {
  std::size_t n = 0;
  for (const auto& g : kGrants) n += g.commands.size();
  return n;
}
// 8 + 2 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 94. Adding or removing a name in a list stops the
// build until this number is changed as well; the channel fetch and the own commands are not
// counted.
static_assert(grant_count() == 94);

PermissionTable build_table(const OwnCommands& own) {
  PermissionTable table;
  for (const PluginGrants& g : kGrants) {
    for (std::string_view command : g.commands) {
      std::string name = std::string(kPluginPrefix) + std::string(g.plugin) + "|" + std::string(command);
      // The fields in order: local, no remote pattern, window "main", no web-view patterns, no
      // scope. With webviews empty, the window label alone decides in resolve. The key is the full
      // name, such as "plugin:dialog|open".
      table.allowed[std::move(name)].push_back(Grant{true, {}, {"main"}, {}, std::nullopt});
    }
  }
  table.allowed[std::string(kChannelFetchCommand)].push_back(Grant{true, {}, {"main"}, {}, std::nullopt});
  // Gives each own command the entry that admit will ask for; a repeated name would gain a second
  // grant rather than replace the first.
  for (std::string_view command : own.names()) {
    table.allowed[std::string(command)].push_back(Grant{true, {}, {"main"}, {}, std::nullopt});
  }
  table.app_manifest = true;
  table.own_commands = &own;
  return table;
}

// An empty list matches nothing, so a grant with neither windows nor webviews fits no caller.
bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& p : patterns) {
    if (wildcard_match(p, label)) return true;
  }
  return false;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts behind it. With
      // "*in" and "iin", the 'n' meets the second 'i', so p goes back to 1 and t to 1, and the
      // rest then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, but the pattern must be too: "main2" against "main" stops with p at 4 of
  // 5 and fails.
  return p == pattern.size();
}

std::optional<std::vector<Grant>> PermissionTable::resolve(std::string_view name, const Caller& caller) const {
  // A denied name is refused for every caller; the grants stored under it are not looked at.
  if (denied.find(name) != denied.end()) return std::nullopt;
  auto it = allowed.find(name);
  if (it == allowed.end()) return std::nullopt;
  std::vector<Grant> fitting;
  for (const Grant& g : it->second) {
    // The two contexts exclude each other: a local grant does not serve a remote page, nor a
    // remote grant a local one, even if its pattern would match the address.
    const bool context = g.local ? caller.is_local : (!caller.is_local && wildcard_match(g.remote_url_pattern, caller.url));
    if (!context) continue;
    if (any_match(g.webviews, caller.webview_label) || any_match(g.windows, caller.window_label)) fitting.push_back(g);
  }
  if (fitting.empty()) return std::nullopt;
  return fitting;
}

PermissionTable build_permission_table(const OwnCommands& own) { return build_table(own); }

bool is_app_page(std::string_view uri, bool uses_dev_server) {
  // The origin followed by the path's slash: "vuru://localhost.evil/" or "vuru://localhost@x/" do
  // not pass.
  const std::string origin = std::string(config::kAppOrigin) + "/";
  if (uri.starts_with(origin)) return true;
  return uses_dev_server && uri.starts_with(config::kDevServerUrl);
}

std::optional<BuiltinName> split_builtin_name(std::string_view full_name) {
  if (!full_name.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = full_name.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return BuiltinName{rest, {}};
  std::string_view command = rest.substr(bar + 1);
  // The command ends at a second bar: "plugin:window|title|x" gives "title", though admit looks up
  // the whole text. Without a second bar, find gives npos and substr keeps everything.
  command = command.substr(0, command.find('|'));
  return BuiltinName{rest.substr(0, bar), command};
}

core::Result<Admission, std::string> admit(const PermissionTable& table, std::string_view name, const Caller& caller) {
  auto refused = [&] { return "Command " + std::string(name) + " not allowed by ACL"; };
  if (auto builtin = split_builtin_name(name)) {
    auto grants = table.resolve(name, caller);
    if (!grants) return refused();
    return Admission{Admission::Kind::builtin, *builtin, std::move(*grants)};
  }
  const bool is_own_command = table.own_commands != nullptr && table.own_commands->kind(name).has_value();
  // A local page's unknown name passes with no grants, so that the dispatcher can answer; the same
  // name from a remote page goes on to resolve and needs a grant. With app_manifest false, a local
  // page would reach own commands without a lookup.
  if (caller.is_local && (!table.app_manifest || !is_own_command)) return Admission{Admission::Kind::own_command, {}, {}};
  auto grants = table.resolve(name, caller);
  if (!grants) return refused();
  return Admission{Admission::Kind::own_command, {}, std::move(*grants)};
}

}  // namespace vuru::desktop::ipc
