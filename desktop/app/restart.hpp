#pragma once
// The restart of the program: the process replaces itself with a fresh start of a program file
// (its own by default), keeping its arguments. AppHandle::restart calls it; the test driver
// records the call instead.

#include <filesystem>
#include <string>
#include <vector>

namespace vuru::desktop {

// /proc/self/exe names the program file this process was started from, also after it was
// replaced on disk (it then ends in " (deleted)", so an update restarts the installed path).
inline constexpr const char* kSelfProgram = "/proc/self/exe";

// Starts `program` in place of this process with `args` (the program path first; an empty list
// starts it as "vexlin-vuru"), every descriptor closed. Returns only when the exec failed.
void exec_program(const std::vector<std::string>& args, const std::filesystem::path& program);

}  // namespace vuru::desktop
