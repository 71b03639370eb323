// The creation rules of a webhook inbox.

#include <cstddef>
#include <string>

#include "core/common/text.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {

CoreResult<void> validate_inbox_create(const WebhookInboxCreateInput& input) {
  // Length counts Unicode scalar values, not bytes: "é" as one code point counts once, though it
  // takes two bytes in UTF-8.
  if (is_blank(input.name) || count_scalar_values(input.name) > kMaxInboxNameChars) {
    return CoreError::webhook(std::string(kNameLengthInvalid));
  }
  // Also refuses 0, the member's default, so a mode has to be set explicitly.
  if (input.response_mode < 1 || input.response_mode > kCustomResponseMode) {
    return CoreError::webhook(std::string(kResponseModeInvalid));
  }
  if (input.response_mode == kCustomResponseMode && !input.response_status_code) {
    return CoreError::webhook(std::string(kCustomStatusRequired));
  }
  return {};
}

}  // namespace vuru::core::webhook_inbox
