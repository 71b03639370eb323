#pragma once
// Secrets known by their shape alone, with no name before them: signed tokens, the well-known
// forms of cloud, source-host, payment and chat credentials, private-key blocks, and base64 of a
// JSON document that holds a credential member. Used by the free-text rules (text.hpp).

#include <cstddef>
#include <optional>
#include <string_view>

namespace vuru::core::credentials {

// Where a secret that starts at `at` ends, when one does: a JSON web token, a token of a known
// form ("AKIA...", "ghp_...", "sk_live_...", "xoxb-...", a chat bot's "123456789:AA..."), or
// base64 of a JSON object with a credential member. `at` is the start of a word.
std::optional<std::size_t> bare_secret_end(std::string_view text, std::size_t at);

// Whether a URL's user part ("https://ghp_...@host/") is a token by its form.
bool is_token_user(std::string_view user);

// A private-key block at `at` ("-----BEGIN ... PRIVATE KEY-----"): where its content begins (after
// the BEGIN line) and ends (at its END line, or the end of the text when it has none).
struct KeyBlock {
  std::size_t begin;
  std::size_t end;
};
std::optional<KeyBlock> private_key_block_at(std::string_view text, std::size_t at);

}  // namespace vuru::core::credentials
