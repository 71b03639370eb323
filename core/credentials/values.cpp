#include "core/credentials/values.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/common/ascii.hpp"
#include "core/credentials/names.hpp"
#include "core/credentials/text.hpp"

namespace vuru::core::credentials {
namespace {

// Letters in one of the shapes of a word, at least two: lower-case (up to 24), upper-case (up to
// 12), or humps of 2 to 16 letters, each a capital then small letters, after an optional
// lower-case first hump.
bool is_word_run(std::string_view run) {
  const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (run.size() < 2) return false;
  if (std::ranges::all_of(run, is_lower)) return run.size() <= 24;
  if (std::ranges::all_of(run, is_upper)) return run.size() <= 12;
  std::size_t at = 0;
  while (at < run.size() && is_lower(run[at])) ++at;
  if (at == 1) return false;
  while (at < run.size()) {
    const std::size_t hump = at;
    if (!is_upper(run[at++])) return false;
    while (at < run.size() && is_lower(run[at])) ++at;
    if (at - hump < 2 || at - hump > 16) return false;
  }
  return true;
}

bool is_word(std::string_view text) {
  static constexpr std::string_view kJoiners = "_-.:";
  // A word that names a credential itself ("my-secret") may well be one.
  if (text.size() > 64 || is_credential_name(text)) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < text.size() && is_ascii_alpha(text[end])) ++end;
    if (end == start || !is_word_run(text.substr(start, end - start))) return false;
    if (end == text.size()) return true;
    if (kJoiners.find(text[end]) == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool is_url(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 || !is_ascii_alpha(text[0])) return false;
  const bool scheme_ok = std::ranges::all_of(text.substr(0, scheme_end), [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
  });
  return scheme_ok && text.find_first_of(" \t\r\n\"'<>`") == std::string_view::npos;
}

// A number as a setting writes one: digits, with one "." and a unit of letters after them.
bool is_setting_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (is_ascii_digit(text[at]) || text[at] == '.')) ++at;
  if (at == 0 || at > 12 || std::ranges::count(text.substr(0, at), '.') > 1) return false;
  return text.size() - at <= 3 && std::ranges::all_of(text.substr(at), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A name of a secret, a key or a token, under which a run of words may well be a passphrase.
bool is_secret_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  for (std::string_view fragment : {"secret", "token", "apikey", "privatekey", "pass", "pwd"}) {
    if (reduced.find(fragment) != std::string::npos) return true;
  }
  const std::vector<std::string> words = name_words(name);
  return std::ranges::find(words, "key") != words.end();
}

// The words a permission, a state or a type is written in ("read:org", "read_write", "ReadOnly").
bool is_plain_vocabulary(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "read",    "write",   "admin",   "all",     "none",    "public",   "private", "org",    "repo",   "user",
      "users",   "owner",   "enabled", "disabled", "on",     "off",      "only",    "full",   "access", "offline",
      "online",  "openid",  "profile", "email",   "status",  "delete",   "create",  "update", "manage", "view",
      "list",    "api",     "id",      "code",    "client",  "bearer",   "basic",   "mac",    "jwt",    "refresh",
      "grant",   "auth",    "hooks",   "hook",    "packages", "workflow", "gist",    "project", "team",  "default",
      "required", "optional", "active", "inactive", "revoked", "expired", "valid",  "invalid", "granted", "denied"};
  return std::ranges::find(kWords, word) != std::end(kWords);
}

// One plain word: one run of up to 16 small letters, a capital and up to 15 small ones, or up to 12
// capitals; or words that are each one of the vocabulary above.
bool is_one_plain_word(std::string_view text) {
  const bool one_run = std::ranges::all_of(text, [](char c) { return is_ascii_alpha(c); });
  if (one_run) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (std::ranges::all_of(text, upper)) return text.size() <= 12;
    const std::string_view rest = upper(text[0]) ? text.substr(1) : text;
    if (std::ranges::all_of(rest, lower)) return text.size() <= 16;
  }
  const std::vector<std::string> words = name_words(text);
  return words.size() > 1 && std::ranges::all_of(words, [](const std::string& w) { return is_plain_vocabulary(w); });
}

}  // namespace

bool is_plain_credential_text(std::string_view name, std::string_view text) {
  if (text.empty() || is_paging_token_name(name)) return true;
  if (is_setting_name(name) && is_setting_number(text)) return true;
  if (is_url(text)) return redact_urls(text, "\n").count == 0;  // no URL holds the marker
  if (is_password_name(name) || !is_word(text)) return false;
  return !is_secret_name(name) || is_one_plain_word(text);
}

}  // namespace vuru::core::credentials
