// The pure parts of a webhook replay: the target path rule, the header filter, the clean-up of the
// reported code and message; and the account's memory of secret header names.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "base/utf8.hpp"
#include "core/common/ascii.hpp"
#include "core/common/http_token.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/tunnel_http/headers.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// The byte length of the first `count` characters of well-formed UTF-8 text.
std::size_t prefix_bytes_of_scalars(std::string_view text, std::size_t count) {
  // Counts characters but returns bytes: for "aé€" and a count of 2 the result is 3, one byte for
  // "a" and two for "é". Text shorter than the count gives its full length.
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) {
    const auto character = decode_utf8_character(text.substr(at));
    // The step of 1 for an undecodable byte keeps the loop moving.
    at += character ? character->length : 1;
  }
  return at;
}

}  // namespace

void SecretHeaderMemory::remember(Uuid inbox_id, std::string_view name) {
  // Trimmed and lower-cased, so "X-Sig" and " x-sig" are one name. The key is made before the lock
  // is taken, and a blank name adds no entry for the inbox.
  std::string key = ascii_lower(trim_unicode_whitespace(name));
  if (key.empty()) return;
  std::lock_guard lock{mutex_};
  auto& names = names_[inbox_id];
  if (std::find(names.begin(), names.end(), key) == names.end()) names.push_back(std::move(key));
}

// Returns a copy made under the lock, so the caller can go through it while other threads remember
// or clear names. An unknown inbox gives an empty list.
std::vector<std::string> SecretHeaderMemory::names(Uuid inbox_id) const {
  std::lock_guard lock{mutex_};
  const auto it = names_.find(inbox_id);
  return it == names_.end() ? std::vector<std::string>{} : it->second;
}

void SecretHeaderMemory::clear() {
  std::lock_guard lock{mutex_};
  names_.clear();
}

CoreResult<std::string> normalize_replay_target_path(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  // The emptiness test must stand before front(). The explicit length 4 is needed because the
  // literal holds a NUL, at which a plain string_view would end, losing the "#". A query may stay:
  // " /hook?a=1 " becomes "/hook?a=1", while "hook" and "/hook#top" are refused. The size limit
  // counts bytes after trimming.
  const bool valid = !trimmed.empty() && trimmed.size() <= kMaxReplayPathBytes && trimmed.front() == '/' &&
                     trimmed.find_first_of(std::string_view("\r\n\0#", 4)) == std::string_view::npos;
  if (!valid) return CoreError::webhook(std::string(kReplayTargetPathInvalid));
  return std::string(trimmed);
}

// A header must pass three tests: the general replay rule, a well-formed token as its name, and no
// match with a secret name. Both sides of the match are trimmed and lower-cased, so the list need
// not come from SecretHeaderMemory.
bool is_replayable_header(const WebhookStoredHeader& header, const std::vector<std::string>& secret_headers) {
  if (!tunnel_http::keep_replay_header(header.name)) return false;
  const std::string_view name = trim_unicode_whitespace(header.name);
  if (!is_http_token(name)) return false;
  const std::string key = ascii_lower(name);
  return std::none_of(secret_headers.begin(), secret_headers.end(),
                      [&](const std::string& secret) { return ascii_lower(trim_unicode_whitespace(secret)) == key; });
}

std::vector<request_execution::RequestHeaderInput> replay_headers(const std::vector<WebhookStoredHeader>& headers,
                                                                  const std::vector<std::string>& secret_headers) {
  std::vector<request_execution::RequestHeaderInput> out;
  out.reserve(headers.size());
  for (const auto& header : headers) {
    // Order and repeated headers are kept, and the name goes out as stored.
    if (is_replayable_header(header, secret_headers)) out.push_back({header.name, header.value});
  }
  return out;
}

// Gives one output character for each input character: "dns timeout" becomes "DNS_TIMEOUT", and
// "é1" becomes "_1".
std::string normalize_replay_error_code(std::string_view code) {
  const std::string_view trimmed = trim_unicode_whitespace(code);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size() && chars < kMaxReplayErrorCodeChars; ++i) {
    // A continuation byte belongs to the character already replaced.
    if (is_utf8_continuation_byte(trimmed[i])) continue;
    const char c = ascii_upper(trimmed[i]);
    out.push_back((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_');
    ++chars;
  }
  // A code of punctuation only is not empty: "--" gives "__", not the fallback.
  return out.empty() ? std::string(kReplayFailedCode) : out;
}

std::optional<std::string> truncate_replay_error_message(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*message);
  if (trimmed.empty()) return std::nullopt;
  // The message goes into a JSON body: ill-formed bytes go as U+FFFD, each one character.
  std::string text = decode_utf8_lossy(trimmed);
  // The cut falls between characters, as the lossy decoding has made the text well-formed.
  text.resize(prefix_bytes_of_scalars(text, kMaxReplayErrorMessageChars));
  return text;
}

}  // namespace vuru::core::webhook_inbox
