#pragma once
// Generated shell commands run by the real shells: a stub program first on PATH records the
// arguments of every call, and an empty working folder shows whether the text ran anything else.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::testing {

// The shells a command the client writes must run in unchanged.
inline constexpr std::string_view kPosixShells[] = {"bash", "dash", "zsh"};

struct StubbedShellRun {
  int exit_status = -1;  // the shell's exit status; -1 when it did not exit by itself
  std::vector<std::vector<std::string>> calls;  // the stub's arguments after argv[0], one entry per call
  std::vector<std::string> stray_files;  // what the command left in its working folder or HOME, both empty before
  std::string output;  // the shell's standard output and error
};

// Texts that each try to run `touch pwned` in the shell's working folder, whatever way a shell
// reads them: substitutions, separators, every kind of quote, line breaks, escapes, history and
// comment marks, globs, curl options, long and non-ASCII text.
const std::vector<std::string>& hostile_shell_texts();

// Whether /usr/bin or /bin holds the shell.
bool has_shell(std::string_view shell);

// Runs `shell -c command` in an empty working folder with standard input from /dev/null and an
// environment of PATH (a folder holding only the stub `program`, then /usr/bin:/bin), HOME (another
// empty folder) and LC_ALL=C.UTF-8. The stub records its arguments and exits 0.
StubbedShellRun run_with_stub(std::string_view shell, std::string_view program, const std::string& command);

// The words of a command in the form core::posix_shell_command writes: the bare program name, then
// single-quoted words ("'\''" for a quote inside one) separated by blanks and " \" LF
// continuations. None when the text holds anything else.
std::optional<std::vector<std::string>> strict_posix_words(std::string_view command);

}  // namespace vuru::testing
