#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::ipc {

std::shared_ptr<AppState> Parameters::state(std::string_view field) {
  if (!ok()) return nullptr;
  auto state = app_.state();
  if (!state) {
    failure_ = "state not managed for field `" + std::string(field) + "` on command `" + invocation_.name +
               "`; register the state with the shell before this command is used";
  }
  return state;
}

const boost::json::value* Parameters::find(std::string_view key, bool required) {
  if (!ok()) return nullptr;
  const std::string& command = invocation_.name;
  if (std::holds_alternative<BytesPayload>(invocation_.payload)) {
    fail(key, "command " + command + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
    return nullptr;
  }
  const auto& payload = std::get<boost::json::value>(invocation_.payload);
  const boost::json::object* object = payload.if_object();
  const boost::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  if (member == nullptr && required) fail(key, "command " + command + " missing required key " + std::string(key));
  return member;
}

void Parameters::fail(std::string_view key, std::string_view reason) {
  failure_ = "invalid args `" + std::string(key) + "` for command `" + invocation_.name + "`: " + std::string(reason);
}

}  // namespace vuru::desktop::ipc
