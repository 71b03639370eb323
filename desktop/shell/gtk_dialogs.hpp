#pragma once
// The dialog plug-in of the pages on GTK: "open" and "save" as GtkFileChooserNative dialogs.
// Private to the shell's GTK files.

#include <gtk/gtk.h>

#include <string_view>

#include "desktop/app/app_handle.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::shell {

// Runs "open" or "save" with the arguments {"options": DialogOptions}; false for any other
// command. The dialog is modal to `parent` and replies when the user answers: the picked path
// (an array of paths for a multiple open), or null when cancelled. GTK thread only.
bool run_file_dialog(GtkWindow* parent, std::string_view command, AppHandle& app, ipc::Invocation& invocation);

}  // namespace vuru::desktop::shell
