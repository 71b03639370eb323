#pragma once
// What the document-key commands work on: the keyring service, whether the working mode is online
// now, and the state's two keyring-slot operations: the device access sync, which stores and
// publishes the status it returns (AppState::sync_document_keyring), and the store-and-publish of
// a status a command produced (AppState::set_document_keyring_status). None is empty in a
// registered context.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "core/document_keyring/service.hpp"
#include "core/error/core_error.hpp"

namespace vuru::desktop::commands {

struct DocumentKeyContext {
  std::shared_ptr<core::document_keyring::DocumentKeyringService> keyring;
  std::function<bool()> is_online;
  std::function<boost::asio::awaitable<core::CoreResult<core::document_keyring::DocumentKeyringStatus>>()> sync_keyring;
  std::function<void(const core::document_keyring::DocumentKeyringStatus& status)> publish_status;
};

}  // namespace vuru::desktop::commands
