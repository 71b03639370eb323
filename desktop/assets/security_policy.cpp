/*
 * Builds a page's policy header by splitting the configured text into directives, adding nonces
 * and hashes to the script and style ones, and joining the list again. The same call writes the
 * nonces into the page, so header and page belong together and neither can be reused with another
 * call's result. Configured directives keep their order, and a directive that has to be created
 * goes to the end.
 */
#include "desktop/assets/security_policy.hpp"

#include "platform/secure_random.hpp"


#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vuru::desktop::assets {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Pieces without words are skipped, so "default-src 'self'; ; img-src *;" gives two directives.
// The first word of a piece is its name and the rest are its sources, which may be none.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const std::size_t end = policy.find(';');
    std::vector<std::string> words = split_blanks(policy.substr(0, end));
    if (!words.empty()) {
      Directive d{std::move(words.front()), {}};
      d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      out.push_back(std::move(d));
    }
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 1);
  }
  return out;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    // The separator goes before each directive except the first, so the result has no trailing ";
    // ".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

constexpr std::size_t kNonceBytes = 16;

// Replaces every placeholder with its own fresh nonce (128 bits as 32 hexadecimal digits); gives
// the nonces in page order, or none when one cannot be drawn. A nonce that could be guessed would
// let injected markup run, so there is no weaker fallback.
std::optional<std::vector<std::string>> replace_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    auto nonce = platform::random_hex_token(kNonceBytes);
    if (!nonce) return std::nullopt;
    page.replace(at, placeholder.size(), *nonce);
    // Continues after the inserted text, by the nonce's length rather than the placeholder's: a
    // script marker of 21 characters found at 100 becomes 32 digits, and the search resumes at
    // 132.
    at += nonce->size();
    nonces.push_back(std::move(*nonce));
  }
  return nonces;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
                      std::span<const std::string_view> hashes) {
  // With nothing to add, the list stays untouched. Creating the directive anyway would change the
  // policy, since browsers stop applying "default-src" to scripts or styles once they have their
  // own directive.
  if (nonces.empty() && hashes.empty()) return;
  // Takes the first directive of that name, which is also the one browsers honour when a name is
  // repeated.
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    // `push_back` may reallocate the vector, so the iterator is taken anew.
    it = directives.end() - 1;
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) it->sources.emplace_back("'self'");
  for (const std::string& n : nonces) it->sources.push_back("'nonce-" + n + "'");
  for (std::string_view h : hashes) it->sources.emplace_back(h);
}

}  // namespace

// With "default-src 'self'" configured, one script hash and no placeholders or style hashes, the
// result is "default-src 'self'; script-src 'self' 'sha256-…'", and no "style-src" appears.
std::optional<std::string> page_security_policy(std::string_view configured_policy, std::string& page,
                                                std::span<const std::string_view> script_hashes,
                                                std::span<const std::string_view> style_hashes) {
  std::vector<Directive> directives = parse_policy(configured_policy);
  // Both replacements edit the same page one after the other, so the style pass searches text that
  // already holds the script nonces.
  const auto script_nonces = replace_nonces(page, kScriptNoncePlaceholder);
  if (!script_nonces) return std::nullopt;
  extend_directive(directives, "script-src", *script_nonces, script_hashes);
  const auto style_nonces = replace_nonces(page, kStyleNoncePlaceholder);
  if (!style_nonces) return std::nullopt;
  extend_directive(directives, "style-src", *style_nonces, style_hashes);
  return join_policy(directives);
}

}  // namespace vuru::desktop::assets
