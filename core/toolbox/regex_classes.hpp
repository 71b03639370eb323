#pragma once
// RE2's Perl classes \d, \s and \w (and \D, \S, \W) match ASCII only; the regex tester's classes
// are Unicode-aware: \d is a decimal digit (Nd), \s white space (White_Space) and \w a word
// character (Alphabetic, marks, Nd, Pc, Join_Control), as in Unicode's regular-expression
// guideline (UTS #18). These are the explicit code-point classes that stand in for those escapes.

#include <optional>
#include <string>

namespace vuru::core::toolbox::detail {

// What replaces the escape "\<letter>" for one of d, D, s, S, w, W: inside a bracketed class the
// class items alone, outside it a whole bracketed class. None for any other letter.
std::optional<std::string> unicode_perl_class(char letter, bool in_class);

// Whether `c` is in the class of \w, the one the word boundaries \b and \B look at.
bool is_word_character(char32_t c);

}  // namespace vuru::core::toolbox::detail
