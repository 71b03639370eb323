#pragma once
// Reads a command's parameters from its invocation, in the order the command declares them. The
// first parameter that cannot be read records the rejection text; every later read is skipped and
// gives an empty value, so a command body reads all its parameters and then checks ok() once:
//
//   Parameters p{app, inv};
//   auto enabled = p.required<bool>("enabled");
//   auto state = p.state();
//   if (!p.ok()) return p.reject(inv);
//
// JSON arguments are members of the payload object under the camel-case form of the parameter's
// name ("captureId"); members no parameter names are ignored. Texts:
//   invalid args `<key>` for command `<command>`: <reason>
// where the reason is the bytes-payload text, the missing-key text or the JSON reader's error.
//
// Two more kinds of failure are error objects (CommandError): a guard's refusal (refuse(), such as
// the online guard) and an identifier argument that is no UUID (uuid(), by its UuidRule). The
// reply is the first failure of the earliest kind: an argument that cannot be read, then a guard's
// refusal, then an identifier check; so the order of the calls within a kind is the order the
// command checks in, and a body may read its state and guard before its identifiers:
//
//   Parameters p{app, inv};
//   auto project_id = p.uuid("projectId", UuidRule::nil_as_invalid);  // checked as "project_id"
//   auto state = p.guarded_state(require_online);
//   if (!p.ok()) return p.reject(inv);

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"
#include "desktop/ipc/uuid_rule.hpp"

namespace vuru::desktop::ipc {

// The rejection text of a command called before the shell has registered the state (and the
// contexts built over it): "state not managed for field `<field>` on command `<command>`; ...".
std::string state_not_managed_text(std::string_view field, std::string_view command);

class Parameters {
 public:
  Parameters(AppHandle& app, const Invocation& invocation) : app_{&app}, invocation_{invocation} {}
  // For a command that works on its family's context: state() and guarded_state() always fail.
  explicit Parameters(const Invocation& invocation) : invocation_{invocation} {}

  // The managed AppState. Fails while it is not registered yet.
  std::shared_ptr<AppState> state(std::string_view field = "state");

  // A JSON argument that must be present (null counts as present and is read as a value).
  template <class T>
  T required(std::string_view key) {
    const boost::json::value* member = find(key, /*required=*/true);
    if (member == nullptr) return T{};
    return read<T>(key, *member).value_or(T{});
  }

  // A JSON argument that may be absent; absent and null both give nothing.
  template <class T>
  std::optional<T> optional(std::string_view key) {
    const boost::json::value* member = find(key, /*required=*/false);
    if (member == nullptr || member->is_null()) return std::nullopt;
    return read<T>(key, *member);
  }

  // The text under `key` as a UUID checked by `rule`, named by the key's snake-case form
  // ("projectId" gives "project_id"); the nil UUID when it cannot be read or is refused.
  core::Uuid uuid(std::string_view key, UuidRule rule);
  // The same for an argument that may be absent (absent and null give nothing).
  std::optional<core::Uuid> optional_uuid(std::string_view key, UuidRule rule);
  // A text read another way (a member of a request argument) as a UUID checked by `rule`, named
  // `name` as it stands; its refusal is recorded like uuid()'s. The nil UUID when refused.
  core::Uuid uuid_of(std::string_view name, std::string_view text, UuidRule rule);
  // The same for a text that may be absent: none stays none.
  std::optional<core::Uuid> optional_uuid_of(std::string_view name, const std::optional<std::string>& text,
                                             UuidRule rule);

  // A command family's guard: the refusal when the command may not run now.
  using Guard = std::optional<core::CommandError> (*)(const AppState& state);
  // The managed AppState (as state()), with `guard`'s refusal recorded when it has one.
  std::shared_ptr<AppState> guarded_state(Guard guard);

  // Records a guard's refusal, when there is one.
  void refuse(std::optional<core::CommandError> refusal);

  bool ok() const noexcept { return failure_.empty() && !refusal_ && !invalid_id_; }
  // The text of an argument that could not be read; empty when every one was read.
  const std::string& failure() const noexcept { return failure_; }
  // Rejects the call with the failure that counts (see above): the text, or the error object.
  void reject(Invocation& invocation) const;

 private:
  // The payload member for `key`, or null (with the failure recorded when `required`, or when the
  // payload is a byte body).
  const boost::json::value* find(std::string_view key, bool required);
  void fail(std::string_view key, std::string_view reason);
  // `text` checked by `rule` under `name`, as it stands.
  core::Uuid check_uuid(std::string name, std::string_view text, UuidRule rule);

  template <class T>
  std::optional<T> read(std::string_view key, const boost::json::value& member) {
    auto value = core::json::from_value<T>(member);
    if (!value) {
      fail(key, value.error().text());
      return std::nullopt;
    }
    return std::move(value).value();
  }

  AppHandle* app_ = nullptr;
  const Invocation& invocation_;
  std::string failure_;
  std::optional<core::CommandError> refusal_;
  std::optional<core::CommandError> invalid_id_;
};

}  // namespace vuru::desktop::ipc
