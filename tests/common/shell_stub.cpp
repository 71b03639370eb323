/*
 * Runs a command text through a real shell in which one program is replaced by a recording stub,
 * and reads back what happened. run_with_stub builds a throwaway folder tree, writes the stub into
 * it, spawns the shell and waits; the stub hands its arguments back through files, which must be
 * read before the tree is removed. strict_posix_words splits a command without a shell; its first
 * word is the program name, which the recorded calls leave out.
 */
#include "tests/common/shell_stub.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vuru::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stub's record: the argument count and a line feed, then each argument ending in NUL.
std::vector<std::string> parse_call(const std::string& record) {
  // For the record `2`, line feed, `a`, NUL, NUL, reading starts at 2 and gives "a", then an empty
  // argument at 4. An empty record has no line feed, counts as 0 and gives no arguments.
  const std::size_t line_end = record.find('\n');
  const std::size_t count = std::strtoul(record.substr(0, line_end).c_str(), nullptr, 10);
  std::vector<std::string> args;
  std::size_t at = line_end + 1;
  for (std::size_t i = 0; i < count && at <= record.size(); ++i) {
    const std::size_t end = std::min(record.find('\0', at), record.size());
    args.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

// A directory is read in no fixed order, so sorting makes the results repeatable.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

const std::vector<std::string>& hostile_shell_texts() {
  static const std::vector<std::string> texts = {
      "`touch pwned`",
      "`; touch pwned; `",
      "` ; touch pwned #",
      "`|touch pwned|`",
      "$(touch pwned)",
      "${IFS}$(touch${IFS}pwned)",
      "x; touch pwned",
      "x & touch pwned &",
      "x | touch pwned",
      "x && touch pwned || touch pwned",
      "'; touch pwned; '",
      "'\\''; touch pwned; #",
      "\"; touch pwned; \"",
      "\xE2\x80\x98; touch pwned; \xE2\x80\x99",
      "\xE2\x80\x9A$(touch pwned)\xE2\x80\x9B",
      "\xE2\x80\x9C`touch pwned`\xE2\x80\x9D",
      "a\r\ntouch pwned\r\n",
      "a\ntouch pwned\n#",
      "a\ttouch pwned\t",
      "\\",
      "x\\",
      "\\'; touch pwned; '",
      "\\\ntouch pwned",
      "!!; touch pwned; !#",
      "# ; touch pwned",
      "x #'; touch pwned",
      "`\r\n  touch pwned",
      "$'\\x27'; touch pwned",
      "=(touch pwned) <(touch pwned) >(touch pwned)",
      "* ~ ?(x) {a,b} [p]wned ^x",
      "@/etc/passwd",
      " --output pwned",
      "--config=pwned",
      "%0a touch pwned",
      "",
      "'",
      "''",
      "\xE4\xB8\xAD\xE6\x96\x87 `touch pwned` \xC3\xA9 \xF0\x9F\x98\x80",
      std::string(10000, 'x') + "'$(touch pwned)'" + std::string(100, '\''),
  };
  return texts;
}

bool has_shell(std::string_view shell) {
  for (std::string_view folder : {"/usr/bin/", "/bin/"}) {
    if (::access((std::string(folder) + std::string(shell)).c_str(), X_OK) == 0) return true;
  }
  return false;
}

StubbedShellRun run_with_stub(std::string_view shell, std::string_view program, const std::string& command) {
  StubbedShellRun run;
  std::string pattern = (fs::temp_directory_path() / "vuru-shell-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so root is taken from it only afterwards.
  // On failure the run goes back with exit status -1.
  if (::mkdtemp(pattern.data()) == nullptr) return run;
  const fs::path root = pattern;
  const fs::path bin = root / "bin", calls = root / "calls", work = root / "work", home = root / "home";
  for (const auto& folder : {bin, calls, work, home}) fs::create_directory(folder);
  const fs::path stub = bin / std::string(program);
  {
    // The block closes the stream, so the whole script is on disk before a shell runs it. `$$`,
    // the stub's process id, names the record. The path stands in single quotes in the script, so
    // it must hold none itself.
    std::ofstream out(stub, std::ios::binary);
    out << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
        << calls.string() << "/'\"$$\"\n";
  }
  fs::permissions(stub, fs::perms::owner_all);

  std::string shell_path = "/usr/bin/" + std::string(shell);
  if (::access(shell_path.c_str(), X_OK) != 0) shell_path = "/bin/" + std::string(shell);
  const std::string output_path = (root / "output").string();
  std::string path_variable = "PATH=" + bin.string() + ":/usr/bin:/bin";
  std::string home_variable = "HOME=" + home.string();
  std::string locale_variable = "LC_ALL=C.UTF-8";
  std::string dash_c = "-c";
  std::string command_copy = command;
  char* argv[] = {shell_path.data(), dash_c.data(), command_copy.data(), nullptr};
  char* envp[] = {path_variable.data(), home_variable.data(), locale_variable.data(), nullptr};
  const std::string work_path = work.string();

  // posix_spawn, not fork: the test program is large, and the shell runs hundreds of times.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in this order: output goes to the file first, then error is duplicated from
  // it. Swapped, error would keep the test program's own output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, work_path.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, shell_path.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // posix_spawn returns an error number, with 0 for success. A shell ended by a signal fails
  // WIFEXITED and leaves -1 in place.
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);

  for (const auto& name : entries(calls)) run.calls.push_back(parse_call(read_file(calls / name)));
  for (const auto& name : entries(work)) run.stray_files.push_back(name);
  for (const auto& name : entries(home)) run.stray_files.push_back("~/" + name);
  run.output = read_file(root / "output");
  std::error_code ignored;
  // With an error_code a failed cleanup does not throw, so the collected results still reach the
  // caller.
  fs::remove_all(root, ignored);
  return run;
}

std::optional<std::vector<std::string>> strict_posix_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size() && command[i] >= 'a' && command[i] <= 'z') ++i;
  if (i == 0) return std::nullopt;
  words.emplace_back(command.substr(0, i));
  while (i < command.size()) {
    // Separators: blanks and backslash-LF continuations.
    if (command[i] == ' ') {
      ++i;
      continue;
    }
    if (command.substr(i, 2) == "\\\n") {
      i += 2;
      continue;
    }
    if (command[i] != '\'') return std::nullopt;
    std::string word;
    for (;;) {
      // Here i stands on an opening quote. For `'it'\''s'` the first close is 3 and gives "it"; i
      // becomes 4, where `\''` adds a quote and moves i to 6, the next opening quote; the second
      // close is 8 and the word is "it's".
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, close - i - 1));
      i = close + 1;
      // '\'' continues the word with a quote.
      if (command.substr(i, 3) != "\\''") break;
      word.push_back('\'');
      i += 2;
    }
    // A closing quote must be followed by a blank or the end, so a continuation needs a blank
    // before it: a shell would join `'a'\` LF `'b'` into one word.
    if (i < command.size() && command[i] != ' ') return std::nullopt;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace vuru::testing
