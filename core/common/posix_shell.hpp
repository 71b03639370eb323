#pragma once
// Command text for a POSIX shell (sh, dash, bash, zsh), written so that pasting it runs exactly one
// program with exactly the arguments given: every argument in single quotes, nothing the shell
// would expand, split or run outside them.

#include <string>
#include <string_view>
#include <vector>

namespace vuru::core {

// Whether the text can stand inside a pasted command as it is: valid UTF-8 (no overlong form, no
// surrogate) holding no NUL (no argument can carry one) and no other control character a terminal
// acts on while pasting (C0 but TAB, LF and CR; DEL; U+0080..U+009F).
bool is_shell_text(std::string_view text) noexcept;

// The text as one single-quoted shell word: every "'" written as '\'' (close, escaped quote,
// reopen). Inside single quotes the shells take every other byte literally, so backticks, "$",
// backslashes, "!" and line breaks reach the program unchanged. The text must hold no NUL.
std::string posix_single_quoted(std::string_view text);

// `program` (a plain word the caller chooses, written as it is), then one line per entry of
// `argument_lines`: two blanks and its arguments, each single-quoted, separated by one blank. Lines
// are joined by a blank, a backslash and LF, so the shell reads them as one command; the text
// ends without a line break.
std::string posix_shell_command(std::string_view program, const std::vector<std::vector<std::string>>& argument_lines);

}  // namespace vuru::core
