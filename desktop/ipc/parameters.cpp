/*
 * Reads a command's arguments and remembers what went wrong instead of throwing. Argument and
 * state failures land in failure_, guard refusals in refusal_ and identifier errors in
 * invalid_id_. A recorded failure stops later reads of its own or a lower rank, and reject sends
 * the one that ranks first.
 */
#include "desktop/ipc/parameters.hpp"

#include "core/common/ascii.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::ipc {

namespace {

// "projectId" -> "project_id".
std::string snake_case(std::string_view key) {
  std::string name;
  for (char c : key) {
    // Each capital gets its own underscore, so "userID" becomes "user_i_d"; bytes other than A to
    // Z pass unchanged.
    if (c >= 'A' && c <= 'Z') {
      name += '_';
      name += core::ascii_lower(c);
    } else {
      name += c;
    }
  }
  return name;
}

}  // namespace

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`; register the state with the shell before this command is used";
}

std::shared_ptr<AppState> Parameters::state(std::string_view field) {
  if (!failure_.empty()) return nullptr;
  auto state = app_ != nullptr ? app_->state() : nullptr;
  if (!state) failure_ = state_not_managed_text(field, invocation_.name);
  return state;
}

const boost::json::value* Parameters::find(std::string_view key, bool required) {
  if (!failure_.empty()) return nullptr;
  const std::string& command = invocation_.name;
  if (std::holds_alternative<BytesPayload>(invocation_.payload)) {
    fail(key, "command " + command + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
    return nullptr;
  }
  const auto& payload = std::get<boost::json::value>(invocation_.payload);
  const boost::json::object* object = payload.if_object();
  // A payload that is no object counts as having no members: optional reads give nothing, required
  // ones fail. The pointer returned leads into the invocation's payload, which must stay in place
  // while it is read.
  const boost::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  if (member == nullptr && required) fail(key, "command " + command + " missing required key " + std::string(key));
  return member;
}

// Overwrites failure_ without a check; the first failure survives because find returns null once
// one is set, and read runs only after find gave a member.
void Parameters::fail(std::string_view key, std::string_view reason) {
  failure_ = "invalid args `" + std::string(key) + "` for command `" + invocation_.name + "`: " + std::string(reason);
}

core::Uuid Parameters::uuid(std::string_view key, UuidRule rule) {
  const auto text = required<std::string>(key);
  // After a failed read the text is empty, but check_uuid sees the recorded failure and skips it,
  // so no second error arises.
  return check_uuid(snake_case(key), text, rule);
}

std::optional<core::Uuid> Parameters::optional_uuid(std::string_view key, UuidRule rule) {
  const auto text = optional<std::string>(key);
  // No text means absent, null or unreadable; only ok() tells the last apart.
  if (!text) return std::nullopt;
  return check_uuid(snake_case(key), *text, rule);
}

core::Uuid Parameters::uuid_of(std::string_view name, std::string_view text, UuidRule rule) {
  return check_uuid(std::string(name), text, rule);
}

std::optional<core::Uuid> Parameters::optional_uuid_of(std::string_view name, const std::optional<std::string>& text,
                                                       UuidRule rule) {
  if (!text) return std::nullopt;
  return check_uuid(std::string(name), *text, rule);
}

core::Uuid Parameters::check_uuid(std::string name, std::string_view text, UuidRule rule) {
  // Only the first failure counts; one that ranks earlier makes the check moot.
  if (!ok()) return core::Uuid{};
  auto id = parse_uuid(name, text, rule);
  if (!id) {
    invalid_id_ = std::move(id).error();
    return core::Uuid{};
  }
  return *id;
}

std::shared_ptr<AppState> Parameters::guarded_state(Guard guard) {
  auto state = this->state();
  // The guard runs only with a state in hand, and also after a bad identifier, whose error its
  // refusal outranks.
  if (state) refuse(guard(*state));
  return state;
}

void Parameters::refuse(std::optional<core::CommandError> refusal) {
  if (!refusal_) refusal_ = std::move(refusal);
}

void Parameters::reject(Invocation& invocation) const {
  // If uuid() recorded a bad id and guarded_state() then a refusal, both are set and the refusal
  // is sent. With none set, nothing is sent and the reply stays unsettled.
  if (!failure_.empty()) return invocation.reply.reject_text(failure_);
  if (refusal_) return ipc::reject(invocation, *refusal_);
  if (invalid_id_) return ipc::reject(invocation, *invalid_id_);
}

}  // namespace vuru::desktop::ipc
