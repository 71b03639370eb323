/*
 * Turns a page's JSON message into a settled reply. parse_page_call checks the message's shape,
 * and page_caller ties the call to its frame and label or gives nothing. With that caller,
 * route_invocation asks admit and passes the invocation on to the built-in plug-ins or the
 * own-command dispatcher. It owns the invocation, so a reply that no command moved away is settled
 * by the time it returns.
 */
#include "desktop/ipc/ipc_router.hpp"

#include <exception>
#include <string>

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "desktop/ipc/dispatcher.hpp"

namespace vuru::desktop::ipc {

core::Result<PageCall, std::string> parse_page_call(std::string_view text) {
  auto value = core::json::parse_value(text, core::json::MemberOrder::as_written);
  if (!value) return "invalid IPC message: " + value.error().text();
  const boost::json::object* o = value->if_object();
  if (o == nullptr) return std::string("invalid IPC message: not an object");
  PageCall call;
  const boost::json::value* id = o->if_contains("id");
  if (id == nullptr || !id->is_number()) return std::string("invalid IPC message: no call id");
  // The id must be a whole number from 0 up: 7 is taken from either integer kind, while -1 and 1.5
  // get the same text as a missing id.
  if (id->is_uint64()) {
    call.id = id->get_uint64();
  } else if (id->is_int64() && id->get_int64() >= 0) {
    call.id = static_cast<std::uint64_t>(id->get_int64());
  } else {
    return std::string("invalid IPC message: no call id");
  }
  const boost::json::value* cmd = o->if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::string("invalid IPC message: no command name");
  call.command = std::string(cmd->get_string());
  const boost::json::value* payload = o->if_contains("payload");
  // A missing payload becomes {}, while an explicit null stays null; Parameters::find treats both
  // as having no members.
  call.payload = payload != nullptr ? *payload : boost::json::object{};
  // A key that is missing or no string leaves frame_key empty; the message still parses, and
  // page_caller then turns it down.
  if (const boost::json::value* key = o->if_contains("key"); key != nullptr && key->is_string()) {
    call.frame_key = std::string(key->get_string());
  }
  return call;
}

bool is_frame_key(std::string_view offered, std::string_view key) {
  if (key.empty() || offered.size() != key.size()) return false;
  unsigned char difference = 0;
  // No early exit at the first mismatch: differing bits pile up in difference. "abc" against "abd"
  // leaves 'c' ^ 'd' = 7, so the answer is false.
  for (std::size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>(offered[i] ^ key[i]);
  return difference == 0;
}

std::optional<Caller> page_caller(const PageCall& call, std::string_view frame_key, std::string_view label,
                                  std::string_view page_uri, bool uses_dev_server) {
  if (!is_frame_key(call.frame_key, frame_key)) return std::nullopt;
  return Caller{std::string(label), std::string(label), is_app_page(page_uri, uses_dev_server), std::string(page_uri)};
}

namespace {

void route(AppHandle& app, BuiltinPlugins& plugins, const PermissionTable& table, const Caller& caller,
           Invocation& invocation) {
  auto admission = admit(table, invocation.name, caller);
  if (!admission) return invocation.reply.reject_text(admission.error());
  if (admission->kind == Admission::Kind::builtin) {
    const BuiltinName name = admission->builtin;
    // The invocation's name stays valid: it outlives the views into it.
    const std::string command(name.command);
    // The text carries only the part after the bar: "plugin:tray|new" that no plug-in takes gives
    // "Command new not found".
    if (!plugins.run(name.plugin, command, app, invocation)) invocation.reply.reject_text("Command " + command + " not found");
    return;
  }
  const bool taken = table.own_commands != nullptr && table.own_commands->dispatch(app, invocation);
  if (!taken) invocation.reply.reject_text("Command " + invocation.name + " not found");
}

}  // namespace

// The router runs in the shell's callbacks of the scheme, which an exception must never leave.
// Whoever holds the reply when a command throws (the invocation here, or the command's copy that
// the unwinding destroys) rejects the call as a dropped reply.
void route_invocation(AppHandle& app, BuiltinPlugins& plugins, const PermissionTable& table, const Caller& caller,
                      Invocation invocation) {
  // Copied first, since route gets the invocation by mutable reference and a command may move the
  // name away before it throws; the log still needs it.
  const std::string command = invocation.name;
  try {
    route(app, plugins, table, caller, invocation);
  } catch (const std::exception& error) {
    core::log::error(core::log::kDesktopTarget, "IPC 命令执行时抛出异常", {{"command", command}, {"error", error.what()}});
  } catch (...) {
    core::log::error(core::log::kDesktopTarget, "IPC 命令执行时抛出异常", {{"command", command}});
  }
}

}  // namespace vuru::desktop::ipc
