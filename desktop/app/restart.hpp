#pragma once
// The restart of the program: the process replaces itself with a fresh start of a program file
// (its own by default), keeping its arguments. Tests install a hook that records the call.

#include <filesystem>
#include <functional>

namespace vuru::desktop {

class AppHandle;

// /proc/self/exe names the program file this process was started from, also after it was
// replaced on disk (it then ends in " (deleted)", so an update restarts the installed path).
inline constexpr const char* kSelfProgram = "/proc/self/exe";

using RestartHook = std::function<void(AppHandle& app, const std::filesystem::path& program)>;
// Replaces the restart for the rest of the process; an empty hook puts the real one back.
void set_restart_hook_for_test(RestartHook hook);

// Starts `program` in place of this process with the application's arguments. Returns true when a
// test hook took the call; false only when the exec failed (the caller decides what follows).
bool restart_program(AppHandle& app, const std::filesystem::path& program = kSelfProgram);

}  // namespace vuru::desktop
