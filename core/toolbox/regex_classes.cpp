/*
 * Turns ICU's property data into explicit RE2 class text for \d, \s and \w and their negations.
 * Each class is built on first use and kept in a function-local static, so later calls only copy
 * strings. is_word_character asks a set made from the same pattern as \w, which keeps boundary
 * tests in step with the rewritten classes.
 */
#include "core/toolbox/regex_classes.hpp"

#include <unicode/uset.h>

#include <cstdio>
#include <memory>

namespace vuru::core::toolbox::detail {
namespace {

// The ranges of one class and of its complement, as RE2 class items ("\x{41}-\x{5A}...").
struct ClassItems {
  std::string members;
  std::string complement;
};

std::string items_of(const USet* set) {
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t count = uset_getItemCount(set);
  for (int32_t i = 0; i < count; ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    status = U_ZERO_ERROR;
    // Only ranges: the sets here hold no strings.
    if (uset_getItem(set, i, &start, &end, nullptr, 0, &status) != 0 || U_FAILURE(status)) continue;
    // The longest piece, "-\x{10FFFF}", has 11 characters, so the buffer cannot cut one short.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(start));
    out += buffer;
    if (end != start) {
      std::snprintf(buffer, sizeof buffer, "-\\x{%X}", static_cast<unsigned>(end));
      out += buffer;
    }
  }
  return out;
}

using UnicodeSet = std::unique_ptr<USet, decltype(&uset_close)>;

UnicodeSet open_set(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UnicodeSet set{uset_openPattern(reinterpret_cast<const UChar*>(pattern), -1, &status), &uset_close};
  if (U_FAILURE(status)) set.reset();
  return set;
}

constexpr const char16_t* kWordPattern = u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";

ClassItems make_class(const char16_t* pattern) {
  const UnicodeSet set = open_set(pattern);
  // The patterns are fixed; ICU that cannot read them is a broken installation.
  if (!set) return {};
  // Surrogates are no scalar values; RE2 refuses them in UTF-8 mode.
  uset_removeRange(set.get(), 0xD800, 0xDFFF);
  ClassItems items;
  items.members = items_of(set.get());
  uset_complement(set.get());
  // Complementing brings the surrogates back in, since they were just taken out, so they have to
  // be removed again.
  uset_removeRange(set.get(), 0xD800, 0xDFFF);
  items.complement = items_of(set.get());
  return items;
}

const ClassItems& digit_class() {
  static const ClassItems items = make_class(u"[[:Nd:]]");
  return items;
}
const ClassItems& space_class() {
  static const ClassItems items = make_class(u"[[:White_Space:]]");
  return items;
}
const ClassItems& word_class() {
  static const ClassItems items = make_class(kWordPattern);
  return items;
}

const ClassItems* class_of(char letter) {
  switch (letter) {
    case 'd': case 'D': return &digit_class();
    case 's': case 'S': return &space_class();
    case 'w': case 'W': return &word_class();
    default: return nullptr;
  }
}

bool is_negated(char letter) { return letter == 'D' || letter == 'S' || letter == 'W'; }

}  // namespace

bool is_word_character(char32_t c) {
  static const UnicodeSet words = [] {
    UnicodeSet set = open_set(kWordPattern);
    // A frozen set can no longer change, so several threads may query it at once.
    if (set) uset_freeze(set.get());
    return set;
  }();
  // If the set could not be opened, no character counts as a word character.
  return words && uset_contains(words.get(), static_cast<UChar32>(c)) != 0;
}

std::optional<std::string> unicode_perl_class(char letter, bool in_class) {
  const ClassItems* items = class_of(letter);
  if (items == nullptr) return std::nullopt;
  const bool negated = is_negated(letter);
  // RE2 has no nested brackets, so "[\D_]" cannot take a "[^...]" inside; the complement's ranges
  // are listed instead.
  if (in_class) return negated ? items->complement : items->members;
  return (negated ? "[^" : "[") + items->members + "]";
}

}  // namespace vuru::core::toolbox::detail
