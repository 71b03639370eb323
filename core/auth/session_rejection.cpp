/*
 * Sorts an error by the variant it holds, then looks at that variant's flag, message, code or
 * status; a variant not tested here is no rejection.
 */
#include "core/auth/session_rejection.hpp"

#include <algorithm>

namespace vuru::core::auth {
namespace {

bool is_rejection_code(std::string_view code) noexcept {
  return std::find(kSessionRejectionCodes.begin(), kSessionRejectionCodes.end(), code) != kSessionRejectionCodes.end();
}

bool is_session_ending_message(std::string_view message) noexcept {
  // The first three must match whole; the last is a prefix, so whatever status text follows it
  // still matches.
  return message == kNoRefreshToken || message == kForeignCredential || message == kNoSession ||
         message.starts_with(kSessionStatusPrefix);
}

}  // namespace

bool is_session_rejection(const CoreError& error) noexcept {
  if (const auto* e = error.get_if<errors::Authentication>()) {
    return e->ends_session || is_session_ending_message(e->message);
  }
  if (const auto* e = error.get_if<errors::Api>()) return is_rejection_code(e->code);
  if (const auto* e = error.get_if<errors::Realtime>()) return is_rejection_code(e->code);
  // An absent status is tested before its code is read and counts as no rejection.
  if (const auto* e = error.get_if<errors::GrpcStatusError>()) return e->status && e->status->code == 16;
  return false;
}

}  // namespace vuru::core::auth
