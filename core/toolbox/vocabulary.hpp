#pragma once
// The byte-pair vocabularies built into the program (private to this folder). The data comes from
// the build step of cmake/Tokenizer.cmake, which checked it against the published SHA-256 of each
// file; the definition is generated there.

#include <string_view>

namespace vuru::core::toolbox {

enum class Vocabulary { o200k_base, cl100k_base };

// The vocabulary in its published file form: one line per token, "<standard Base64 of the token's
// bytes> <rank>\n". Lives for the whole program.
std::string_view embedded_vocabulary(Vocabulary vocabulary) noexcept;

}  // namespace vuru::core::toolbox
