#include "core/credentials/shapes.hpp"

#include <algorithm>
#include <string>

#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/credentials/json.hpp"
#include "core/json/json.hpp"

namespace vuru::core::credentials {
namespace {


bool is_token_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

std::size_t token_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_token_byte(text[from])) ++from;
  return from;
}

// A prefix and the fewest token bytes after it.
struct KnownForm {
  std::string_view prefix;
  std::size_t at_least;
};

// Cloud access keys, source-host tokens, payment keys, chat tokens, package-registry tokens.
constexpr KnownForm kKnownForms[] = {
    {"AKIA", 16},   {"ASIA", 16},     {"ghp_", 20},    {"gho_", 20},     {"ghu_", 20},     {"ghs_", 20},
    {"ghr_", 20},   {"github_pat_", 20}, {"glpat-", 20}, {"sk_live_", 10}, {"rk_live_", 10}, {"sk_test_", 10},
    {"rk_test_", 10}, {"whsec_", 10}, {"xoxb-", 10},   {"xoxp-", 10},    {"xoxa-", 10},    {"xoxr-", 10},
    {"xoxs-", 10},  {"xapp-", 10},    {"AIza", 30},    {"sk-", 32},      {"npm_", 30},     {"shpat_", 20},
    {"shpss_", 20}, {"dop_v1_", 20},  {"pypi-", 40},   {"hf_", 30},
};

bool has_letter_and_digit(std::string_view text) {
  return std::ranges::any_of(text, is_ascii_alpha) && std::ranges::any_of(text, is_ascii_digit);
}

std::optional<std::size_t> known_form_end(std::string_view text, std::size_t at) {
  for (const auto& form : kKnownForms) {
    if (!text.substr(at).starts_with(form.prefix)) continue;
    const std::size_t end = token_end(text, at + form.prefix.size());
    const std::string_view rest = text.substr(at + form.prefix.size(), end - at - form.prefix.size());
    if (rest.size() < form.at_least || !has_letter_and_digit(rest)) continue;
    // A cloud access key is 16 upper-case letters and digits.
    const bool cloud_key = form.prefix == "AKIA" || form.prefix == "ASIA";
    if (cloud_key && (rest.size() != 16 || !std::ranges::all_of(rest, [](char c) {
                        return is_ascii_digit(c) || (c >= 'A' && c <= 'Z');
                      }))) {
      continue;
    }
    return end;
  }
  // A mail service's key: "SG." and two dotted parts.
  if (text.substr(at).starts_with("SG.")) {
    const std::size_t first = token_end(text, at + 3);
    if (first - at > 15 && first < text.size() && text[first] == '.') {
      const std::size_t second = token_end(text, first + 1);
      if (second - first > 20) return second;
    }
  }
  return std::nullopt;
}

// A chat bot's token: 8 to 10 digits, ":", 35 token bytes ("bot" before it in a URL's path).
std::optional<std::size_t> bot_token_end(std::string_view text, std::size_t at) {
  if (text.substr(at, 3) == "bot") at += 3;
  std::size_t digits = at;
  while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
  if (digits - at < 8 || digits - at > 10 || digits >= text.size() || text[digits] != ':') return std::nullopt;
  const std::size_t end = token_end(text, digits + 1);
  if (end - digits - 1 < 30) return std::nullopt;
  return end;
}

bool is_base64url_byte(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }
bool is_base64_byte(char c) { return is_ascii_alnum(c) || c == '+' || c == '/' || c == '-' || c == '_'; }

// A JSON web token: three base64url parts joined by ".", the first a JSON object ("eyJ").
std::optional<std::size_t> jwt_end(std::string_view text, std::size_t at) {
  if (text.substr(at, 3) != "eyJ") return std::nullopt;
  std::size_t end = at;
  for (int part = 0; part < 3; ++part) {
    const std::size_t begin = end;
    while (end < text.size() && is_base64url_byte(text[end])) ++end;
    if (end - begin < (part == 2 ? 1 : 8)) return std::nullopt;
    if (part < 2) {
      if (end >= text.size() || text[end] != '.') return std::nullopt;
      ++end;
    }
  }
  return end;
}

// Base64 of a JSON object ("eyJ..." or "eyAi...") that holds a credential member.
std::optional<std::size_t> encoded_document_end(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "ey") return std::nullopt;
  std::size_t end = at;
  while (end < text.size() && is_base64_byte(text[end])) ++end;
  while (end < text.size() && text[end] == '=') ++end;
  const std::string_view run = text.substr(at, end - at);
  if (run.size() < 16) return std::nullopt;
  std::string standard(run);
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  while (!standard.empty() && standard.back() == '=') standard.pop_back();
  const auto decoded = base64_decode(standard, Base64Alphabet::standard, false);
  if (!decoded) return std::nullopt;
  auto document = json::parse_value(*decoded, json::MemberOrder::as_written);
  if (!document || !document->is_object() || !holds_json_credentials(*document)) return std::nullopt;
  return end;
}

}  // namespace

std::optional<std::size_t> bare_secret_end(std::string_view text, std::size_t at) {
  if (at >= text.size() || !is_ascii_alnum(text[at])) return std::nullopt;
  if (auto end = jwt_end(text, at)) return end;
  if (auto end = known_form_end(text, at)) return end;
  if (auto end = bot_token_end(text, at)) return end;
  if (auto end = encoded_document_end(text, at)) return end;
  return std::nullopt;
}

bool is_token_user(std::string_view user) {
  if (user.empty()) return false;
  if (const auto end = bare_secret_end(user, 0); end && *end == user.size()) return true;
  // A long run of letters and digits is a token rather than a login name.
  return user.size() >= 24 && std::ranges::all_of(user, is_token_byte) && has_letter_and_digit(user);
}

std::optional<KeyBlock> private_key_block_at(std::string_view text, std::size_t at) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  if (text.substr(at, kBegin.size()) != kBegin) return std::nullopt;
  const std::size_t label_end = text.find("-----", at + kBegin.size());
  if (label_end == std::string_view::npos) return std::nullopt;
  const std::string_view label = text.substr(at + kBegin.size(), label_end - at - kBegin.size());
  if (label.find("PRIVATE KEY") == std::string_view::npos || label.find('\n') != std::string_view::npos) return std::nullopt;
  const std::size_t begin = label_end + 5;
  const std::size_t end = std::min(text.find("-----END ", begin), text.size());
  return KeyBlock{begin, end};
}

}  // namespace vuru::core::credentials
