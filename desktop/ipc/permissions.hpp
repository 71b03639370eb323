#pragma once
// The command permission table of the pages: which commands, the program's own and the built-in
// ones ("plugin:<plug-in>|<command>"), a page may call. Every call is looked up; every grant goes to
// the window "main" for pages the program serves itself. Fixed at build time.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "desktop/ipc/dispatcher.hpp"

namespace vuru::desktop::ipc {

// Who is calling: the labels of the calling window and web view, and whether the page is one the
// program serves itself (otherwise `url` is the page's address).
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool is_local = true;
  std::string url;
};

struct Grant {
  bool local = true;                 // the context: local pages, or remote pages matching the pattern
  std::string remote_url_pattern;    // for a remote grant
  std::vector<std::string> windows;  // shell-style wildcard patterns of window labels
  std::vector<std::string> webviews; // the same for web-view labels
  std::optional<std::uint64_t> scope;
};

struct PermissionTable {
  bool app_manifest = false;  // own commands go through the table as well (always in this program)
  const OwnCommands* own_commands = nullptr;  // the program's own commands; none: every own name unknown
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;

  // The grants of `name` that fit the caller, or nothing when there is no access.
  std::optional<std::vector<Grant>> resolve(std::string_view name, const Caller& caller) const;
};

// The table compiled into this program, every grant to "main", local, without scope: the default
// sets of the plug-ins (94 commands), the channel fetch, and one per command of `own` (which must
// outlive the table). The program's table is commands::permission_table().
PermissionTable build_permission_table(const OwnCommands& own);

// The name of the runtime's own command that fetches data queued on an IPC channel.
inline constexpr std::string_view kChannelFetchCommand = "plugin:ipc|fetch_channel_data";

// Whether `uri` is a page of the program's own origin (the embedded front end, or the development
// server in a development build): the only pages that get the bridge and may be navigated to.
bool is_app_page(std::string_view uri, bool uses_dev_server);

// A built-in command's parts: "plugin:window|title" names plug-in "window" and command "title";
// "plugin:window" names plug-in "window" and an empty command.
struct BuiltinName {
  std::string_view plugin;
  std::string_view command;
};
std::optional<BuiltinName> split_builtin_name(std::string_view full_name);

// What the shell does with a call.
struct Admission {
  enum class Kind { own_command, builtin } kind;
  BuiltinName builtin;        // for Kind::builtin
  std::vector<Grant> grants;  // the resolved grants that travel with the call
};

// Admits a call or refuses it with "Command <full name> not allowed by ACL". A name that names no
// own command is admitted for local pages only, so that the dispatcher answers "not found"; it runs
// nothing.
core::Result<Admission, std::string> admit(const PermissionTable& table, std::string_view name, const Caller& caller);

// Shell-style wildcard match: "*" any run, "?" one character, everything else literal.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace vuru::desktop::ipc
