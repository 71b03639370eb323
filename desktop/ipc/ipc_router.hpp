#pragma once
// From a page's message to the command that answers it: admission by the permission table, then
// the named built-in plug-in or the program's dispatcher. Every refusal settles the call with a
// plain text: "Command <name> not allowed by ACL", "Command <command> not found" for a built-in
// command no plug-in takes, "Command <name> not found" for an unknown own command.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"
#include "desktop/ipc/permissions.hpp"

namespace vuru::desktop::ipc {

// One call as the page's bridge posts it: the JSON text {"id": n, "cmd": name, "payload": args}.
// (Each call is one line of the bridge's POST body, so the payload keeps its members' order.)
struct PageCall {
  std::uint64_t id = 0;
  std::string command;
  boost::json::value payload;  // an object of camel-case arguments, {} when none were given
  std::string frame_key;       // "key": the bridge's frame key, empty when the message has none
};
core::Result<PageCall, std::string> parse_page_call(std::string_view text);

// Whether `offered` is this start's frame key `key` (never for an empty key), in a time that does
// not tell how much of it matched. Every call and poll of the bridge is judged by it.
bool is_frame_key(std::string_view offered, std::string_view key);

// Who sent `call`, judged by the frame rather than by the top-level address: nothing when the call
// lacks this start's frame key (another frame sent it; it is dropped unanswered), else the caller
// in window and web view `label`, local when `page_uri` is a page of the program's own origin.
std::optional<Caller> page_caller(const PageCall& call, std::string_view frame_key, std::string_view label,
                                  std::string_view page_uri, bool uses_dev_server);

// The built-in plug-ins this shell offers pages.
class BuiltinPlugins {
 public:
  virtual ~BuiltinPlugins() = default;
  // Runs `command` of `plugin` when a plug-in of that name takes it and returns true; false
  // leaves the invocation untouched.
  virtual bool run(std::string_view plugin, std::string_view command, AppHandle& app, Invocation& invocation) = 0;
};

// Admits `invocation` for `caller` and hands it to its built-in plug-in or command; a refusal or an
// unknown name rejects it with a text. Nothing it runs throws past it: a command that throws
// rejects the call with the dropped reply's internal error, and the failure is logged.
void route_invocation(AppHandle& app, BuiltinPlugins& plugins, const PermissionTable& table, const Caller& caller,
                      Invocation invocation);

}  // namespace vuru::desktop::ipc
