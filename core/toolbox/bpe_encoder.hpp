#pragma once
// A byte-pair-encoding tokenizer over one of the built-in vocabularies (private to this folder):
// special tokens are cut out first, the text between them is split by the vocabulary's pattern,
// and each piece is merged pair by pair, always the pair of lowest rank first (the leftmost on
// equal ranks).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/toolbox/vocabulary.hpp"

namespace vuru::core::toolbox::detail {

class BpeEncoder {
 public:
  // The encoder of `vocabulary`, built on first use and shared afterwards (it is immutable); null
  // when the built-in table cannot be read. Safe to call from any thread.
  static std::shared_ptr<const BpeEncoder> shared(Vocabulary vocabulary);

  // Builds an encoder from a table in the published file form; null when a line is malformed.
  static std::unique_ptr<BpeEncoder> from_table(std::string_view table, std::string_view split_pattern,
                                                std::vector<std::pair<std::string, std::uint32_t>> special_tokens);
  ~BpeEncoder();
  BpeEncoder(const BpeEncoder&) = delete;
  BpeEncoder& operator=(const BpeEncoder&) = delete;

  // The tokens of `text` (valid UTF-8) with every special token allowed.
  std::vector<std::uint32_t> encode(std::string_view text) const;
  // The bytes of one token; empty for a number the vocabulary does not have.
  std::string_view token_bytes(std::uint32_t token) const noexcept;
  // The bytes of a token list, in order.
  std::string decode(std::span<const std::uint32_t> tokens) const;

 private:
  struct Pattern;
  struct Scratch;
  BpeEncoder();

  void encode_ordinary(std::string_view text, Scratch& scratch, std::vector<std::uint32_t>& out) const;
  void encode_piece(std::string_view piece, std::vector<std::uint32_t>& out) const;
  std::uint32_t rank_of(std::string_view bytes) const noexcept;

  std::string storage_;                                   // every token's bytes, back to back
  std::vector<std::string_view> by_rank_;                 // views into storage_ (or special_)
  std::unordered_map<std::string_view, std::uint32_t> ranks_;
  std::vector<std::pair<std::string, std::uint32_t>> special_;
  std::unique_ptr<Pattern> pattern_;
};

}  // namespace vuru::core::toolbox::detail
