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

ClassItems make_class(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USet, decltype(&uset_close)> set{uset_openPattern(reinterpret_cast<const UChar*>(pattern), -1, &status),
                                                   &uset_close};
  // The patterns are fixed; ICU that cannot read them is a broken installation.
  if (U_FAILURE(status) || !set) return {};
  // Surrogates are no scalar values; RE2 refuses them in UTF-8 mode.
  uset_removeRange(set.get(), 0xD800, 0xDFFF);
  ClassItems items;
  items.members = items_of(set.get());
  uset_complement(set.get());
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
  static const ClassItems items = make_class(u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]");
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

// Length of an escape's argument in braces ("{...}") starting at `at`, or of one character.
std::size_t argument_length(std::string_view p, std::size_t at) {
  if (at >= p.size()) return 0;
  if (p[at] != '{') return 1;
  const std::size_t close = p.find('}', at);
  return close == std::string_view::npos ? p.size() - at : close - at + 1;
}

}  // namespace

std::string with_unicode_perl_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (const ClassItems* items = class_of(e)) {
        const bool negated = is_negated(e);
        if (in_class) {
          out += negated ? items->complement : items->members;
        } else {
          out += negated ? "[^" : "[";
          out += items->members;
          out += ']';
        }
        ++i;
        continue;
      }
      std::size_t length = 2;
      if (e == 'p' || e == 'P' || e == 'x') {
        length += argument_length(p, i + 2);
      } else if (e == 'Q') {
        // Literal text up to "\E" (or the end) is copied untouched.
        const std::size_t end = p.find("\\E", i + 2);
        length = (end == std::string_view::npos ? p.size() : end + 2) - i;
      }
      out.append(p.substr(i, length));
      i += length - 1;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        // A POSIX class such as [:alpha:] keeps its own brackets.
        const std::size_t close = p.find(":]", i + 2);
        if (close != std::string_view::npos) {
          out.append(p.substr(i, close + 2 - i));
          i = close + 1;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out.push_back(c);
      continue;
    }
    out.push_back(c);
    if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == ']') out.push_back(p[++i]);  // a leading "]" is literal
    }
  }
  return out;
}

}  // namespace vuru::core::toolbox::detail
