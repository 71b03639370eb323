/*
 * Decides from a name alone whether the value beside it is a credential, and tells password,
 * paging-token and setting names apart. Names are read in two ways: reduced_name joins the letters
 * and digits so that a fragment is found across separators, while name_words keeps the word
 * boundaries for rules that depend on which word comes first or last. is_credential_name combines
 * both readings, and the pair and paging tests call it in turn. No state is kept between calls.
 */
#include "core/credentials/names.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/common/ascii.hpp"

namespace vuru::core::credentials {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

// Other bytes are dropped, so "api_key", "Api-Key" and "apiKey" all become "apikey". A name
// without an ASCII letter or digit gives an empty string, which matches no fragment.
std::string reduced_name(std::string_view name) {
  std::string reduced;
  reduced.reserve(name.size());
  for (const char c : name) {
    if (is_ascii_alnum(c)) reduced.push_back(ascii_lower(c));
  }
  return reduced;
}

std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  bool open = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_ascii_alnum(c)) {
      open = false;
      continue;
    }
    // A capital opens a new word only after a small letter: "xAuthKey" gives "x", "auth", "key",
    // but "APIKey" stays the one word "apikey". An open word means the previous byte belongs to
    // it, so name[i - 1] is in range.
    const bool hump = open && is_upper(c) && is_lower(name[i - 1]);
    if (!open || hump) words.emplace_back();
    words.back().push_back(ascii_lower(c));
    open = true;
  }
  return words;
}

namespace {

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::ranges::find(list, word) != list.end();
}

// The words' credential by its last words, for names the fragments miss.
bool ends_as_credential(const std::vector<std::string>& words, std::string_view name) {
  if (words.empty()) return false;
  const std::string_view last = words.back();
  if (is_one_of(last, {"pass", "pwd", "passphrase", "passcode"})) return true;
  if (words.size() == 1) return last == "auth";
  const std::string_view before = words[words.size() - 2];
  if (last == "key") {
    if (is_one_of(before, {"access", "account", "auth", "api", "secret", "private", "live", "master", "signing",
                           "encryption", "client", "consumer", "shared", "storage", "subscription", "app", "license"})) {
      return true;
    }
    // An environment variable's key ("STRIPE_KEY"), unless it keys data.
    const bool upper_variable = std::ranges::none_of(name, is_lower);
    // The first word decides here, not the one before "key": "CACHE_ENTRY_KEY" is passed over
    // because of "cache", while "STRIPE_KEY" counts and "stripe_key" does not.
    return upper_variable && !is_one_of(words.front(), {"primary", "sort", "partition", "foreign", "cache", "public",
                                                       "publishable", "hash", "range", "row", "unique", "lookup",
                                                       "idempotency", "map", "object", "group", "cursor"});
  }
  if (words.size() >= 3 && before == "key") {
    // The three words are counted from the end, so a prefix does no harm: "aws_access_key_id"
    // still ends in "access", "key", "id".
    const std::string_view first = words[words.size() - 3];
    return (last == "data" && first == "client") || (last == "id" && first == "access");
  }
  return false;
}

}  // namespace

bool is_credential_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  const auto holds = [&](std::string_view fragment) { return reduced.find(fragment) != std::string::npos; };
  return std::ranges::any_of(kCredentialNameFragments, holds) ||
         std::ranges::find(kCredentialWholeNames, reduced) != kCredentialWholeNames.end() ||
         ends_as_credential(name_words(name), name);
}

bool is_pair_credential_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  return reduced == "key" || reduced == "sig" || reduced == "code" || is_credential_name(name);
}

bool is_setting_name(std::string_view name) {
  static constexpr std::string_view kSettingWords[] = {
      "timeout", "ttl",     "length",   "len",      "min",     "max",  "size",  "expires",
      "expiry",  "age",     "limit",    "duration", "lifetime", "interval", "retries", "attempts", "seconds",
      "secs",    "minutes", "mins",     "hours",    "days",    "ms",   "rounds", "version",  "expiration"};
  const std::vector<std::string> words = name_words(name);
  // One word is not enough: "timeout" and the unsplit "sessiontimeout" give false,
  // "sessionTimeout" gives true.
  return words.size() > 1 &&
         std::ranges::any_of(words, [](const std::string& word) { return std::ranges::find(kSettingWords, word) != std::end(kSettingWords); });
}

bool is_paging_token_name(std::string_view name) {
  static constexpr std::string_view kPagingWords[] = {"next",       "prev",   "previous", "page", "continuation",
                                                      "pagination", "cursor", "starting", "sync"};
  const std::string reduced = reduced_name(name);
  if (!reduced.ends_with("token")) return false;
  // The 5 is the length of "token". "nextPageToken" leaves "nextpage", which ends in "page";
  // "sessionNextToken" leaves "sessionnext", which still holds "session" and is refused below.
  const std::string_view before = std::string_view(reduced).substr(0, reduced.size() - 5);
  return std::ranges::any_of(kPagingWords, [&](std::string_view word) { return before.ends_with(word); }) &&
         !is_credential_name(before);
}

bool is_password_name(std::string_view name) {
  const std::string reduced = reduced_name(name);
  return reduced.find("password") != std::string::npos || reduced.find("passwd") != std::string::npos;
}

}  // namespace vuru::core::credentials
