#pragma once
// RE2's Perl classes \d, \s and \w (and \D, \S, \W) match ASCII only; the regex tester's classes
// are Unicode-aware: \d is a decimal digit (Nd), \s white space (White_Space) and \w a word
// character (Alphabetic, marks, Nd, Pc, Join_Control), as in Unicode's regular-expression
// guideline (UTS #18). This rewrites those escapes into explicit code-point classes, outside and
// inside brackets, leaving everything else of the pattern as it is.

#include <string>
#include <string_view>

namespace vuru::core::toolbox::detail {

std::string with_unicode_perl_classes(std::string_view pattern);

}  // namespace vuru::core::toolbox::detail
