#include "core/credentials/values.hpp"

#include <algorithm>
#include <string>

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

}  // namespace

bool is_plain_credential_text(std::string_view name, std::string_view text) {
  if (text.empty() || is_paging_token_name(name)) return true;
  if (is_url(text)) return redact_urls(text, "\n").count == 0;  // no URL holds the marker
  return !is_password_name(name) && is_word(text);
}

}  // namespace vuru::core::credentials
