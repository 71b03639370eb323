// The document keyring part of the application state: the device access sync and the stored,
// published keyring status.

#include "desktop/app_state/app_state.hpp"

#include "core/document_keyring/service.hpp"
#include "core/log/log.hpp"

namespace vuru::desktop {

void AppState::set_document_keyring_status(const core::document_keyring::DocumentKeyringStatus& status) {
  auto value = core::json::to_value(status);
  if (!value) {
    core::log::warn(core::log::kDesktopTarget, "文档密钥状态无法写出", {{"error", value.error().text()}});
    return;
  }
  set_document_keyring_state(std::move(value).value());
}

boost::asio::awaitable<core::CoreResult<core::document_keyring::DocumentKeyringStatus>> AppState::sync_document_keyring() {
  auto synced = co_await core::document_keyring::sync_device_access(*services_->document_keyring);
  if (synced) set_document_keyring_status(*synced);
  co_return synced;
}

}  // namespace vuru::desktop
