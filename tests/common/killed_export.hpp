#pragma once
// An export killed just before its final rename, as a user's kill or a crash would stop it: a
// child process runs the real write and ends at once, no destructor run, when it reaches the
// rename. What the write left in the user's folder and in the notes folder stays behind.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "core/document_exchange/export_pipeline.hpp"

namespace vuru::test {

// Whether the child reached the rename (and so was "killed" there).
inline bool kill_export_before_rename(const std::filesystem::path& target, std::string_view bytes,
                                      const std::filesystem::path& notes_folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    core::document_exchange::set_export_rename_hook_for_test([]() -> bool { ::_exit(42); });
    (void)core::document_exchange::write_export_file(target, bytes, notes_folder);
    ::_exit(1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 42;
}

}  // namespace vuru::test
