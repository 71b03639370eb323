// The creation rules of a webhook inbox.

#include <cstddef>
#include <string>

#include "core/common/text.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence starts one.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

CoreResult<void> validate_inbox_create(const WebhookInboxCreateInput& input) {
  if (is_blank(input.name) || scalar_count(input.name) > kMaxInboxNameChars) {
    return CoreError::webhook(std::string(kNameLengthInvalid));
  }
  if (input.response_mode < 1 || input.response_mode > kCustomResponseMode) {
    return CoreError::webhook(std::string(kResponseModeInvalid));
  }
  if (input.response_mode == kCustomResponseMode && !input.response_status_code) {
    return CoreError::webhook(std::string(kCustomStatusRequired));
  }
  return {};
}

}  // namespace vuru::core::webhook_inbox
