/*
 * Lays a text out with a mark on either side of each character, for regular expressions to search,
 * and maps offsets in that layout back to characters. The constructor records where each character
 * began in the original. Those starts give strictly increasing marked offsets, which the lookups
 * need for their binary search.
 */
#include "core/toolbox/match_walk.hpp"

#include "base/utf8.hpp"
#include "core/toolbox/regex_classes.hpp"

namespace vuru::core::toolbox::detail {

MarkedText::MarkedText(std::string_view text) {
  marked_.reserve(text.size() + text.size() / 2 + 16);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = decode_utf8_character(text.substr(i));
    const std::size_t length = c ? c->length : 1;
    starts_.push_back(static_cast<std::uint32_t>(i));
    const bool is_line_feed = text[i] == '\n';
    const bool is_word = c && is_word_character(c->scalar);
    marked_ += is_line_feed ? '\n' : is_word ? 'y' : '\x02';
    marked_.append(text.substr(i, length));
    marked_ += is_line_feed ? '\n' : is_word ? 'x' : '\x01';
    i += length;
  }
  starts_.push_back(static_cast<std::uint32_t>(text.size()));
}

std::optional<std::size_t> MarkedText::place_at(std::size_t at) const {
  const std::size_t k = place_from(at);
  // place_from may return characters() + 1, for which starts_ has no entry, so the index must be
  // tested before marked_offset reads it.
  if (k > characters() || marked_offset(k) != at) return std::nullopt;
  return k;
}

std::size_t MarkedText::place_from(std::size_t at) const {
  // Places lie at increasing marked offsets; the first at or after `at`, or characters() + 1.
  std::size_t low = 0;
  std::size_t high = starts_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (marked_offset(middle) < at) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace vuru::core::toolbox::detail
