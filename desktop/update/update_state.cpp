#include "desktop/update/update_state.hpp"

#include "core/json/optional_text.hpp"
#include "desktop/app/app_config.hpp"

namespace vuru::desktop::update {
UpdateState UpdateState::initial() {
  UpdateState state;
  state.current_version = std::string(config::kVersion);
  return state;
}

boost::json::object UpdateState::to_json() const {
  boost::json::object o;
  o["status"] = status;
  o["current_version"] = current_version;
  o["available_version"] = core::json::text_or_null(available_version);
  o["notes"] = core::json::text_or_null(notes);
  o["downloaded_bytes"] = downloaded_bytes;
  o["total_bytes"] = total_bytes ? boost::json::value(*total_bytes) : boost::json::value(nullptr);
  o["error_code"] = core::json::text_or_null(error_code);
  o["message"] = core::json::text_or_null(message);
  return o;
}

UpdateState unavailable_state() {
  UpdateState state = UpdateState::initial();
  state.status = "error";
  state.error_code = "UPDATE_STATE_UNAVAILABLE";
  state.message = "客户端更新状态暂时不可用";
  return state;
}

std::shared_ptr<UpdateStateSlot> UpdateStateSlot::initial(events::EventSender events) {
  return std::make_shared<UpdateStateSlot>([events = std::move(events)](events::AppEvent event) {
    events.send(std::move(event));
  });
}

UpdateStateSlot::UpdateStateSlot(Publisher publish) : publish_{std::move(publish)}, state_{UpdateState::initial()} {}

UpdateState UpdateStateSlot::current() const { return state_.read_or(unavailable_state()); }

void UpdateStateSlot::set(UpdateState state) {
  (void)state_.with_write([&](UpdateState& stored) { stored = state; });
  // Published after the lock is released, also when the write was dropped.
  if (publish_) publish_(events::AppEvent::of(events::EventKind::update_state, state.to_json()));
}

core::CommandError record_update_error(UpdateStateSlot& slot, std::string_view code, std::string_view message,
                                       bool retryable) {
  const UpdateState current = slot.current();
  UpdateState failed = UpdateState::initial();
  failed.status = "error";
  failed.available_version = current.available_version;
  failed.notes = current.notes;
  failed.downloaded_bytes = current.downloaded_bytes;
  failed.total_bytes = current.total_bytes;
  failed.error_code = std::string(code);
  failed.message = std::string(message);
  slot.set(failed);
  return core::CommandError{core::command_category::kDesktop, std::string(code), std::string(message), std::nullopt,
                            std::nullopt, retryable};
}

}  // namespace vuru::desktop::update
