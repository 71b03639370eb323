/*
 * Runs the native open and save file dialogs for front-end calls without blocking. A request is
 * checked and turned into a GTK chooser, and the call's state moves to the heap until the response
 * handler replies and frees it. Accepted paths are granted to the application state, and their
 * folder is remembered in a static shared by later dialogs.
 */
#include "desktop/shell/gtk_dialogs.hpp"

#include <memory>
#include <string>
#include <vector>

#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/shell/dialog_options.hpp"

namespace vuru::desktop::shell {
namespace {

// Owns the call while its dialog is open. Accepted paths are filed with `state` (when there is
// one) as picked by this kind of dialog.
struct DialogCall {
  ipc::Invocation invocation;
  bool multiple;
  DialogPathKind kind;
  std::shared_ptr<AppState> state;

  // Without an application state the pick is still replied, but no grant is recorded.
  void grant(const char* path) const {
    if (state) state->services()->dialog_grants->grant(kind, path);
  }
};

// The folder of the last accepted pick, for the next dialog to open at (GTK thread only).
std::string& last_folder() {
  static std::string folder;
  return folder;
}

bool is_folder(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

// The folder of the (first) accepted path: one typed into the name field may lie outside the
// folder the dialog shows.
void remember_folder(GtkFileChooser* chooser) {
  if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
    // For "/home/a/x.json" this keeps "/home/a". A picked folder is treated alike, so the next
    // dialog opens at its parent, where the pick itself is listed.
    if (auto folder = parent_folder(path)) last_folder() = std::move(*folder);
    g_free(path);
  } else if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
    last_folder() = folder;
    g_free(folder);
  }
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the call released to the signal in run_file_dialog, so it is freed on
  // every way out.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (response == GTK_RESPONSE_ACCEPT) remember_folder(chooser);
  // Null is the reply when the dialog is cancelled or closed, which lets the front end tell that
  // from a pick.
  boost::json::value result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (call->multiple) {
      boost::json::array paths;
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      // The caller owns both the strings and the list: each string is freed here after its last
      // use, and g_slist_free then releases only the nodes.
      for (GSList* f = files; f != nullptr; f = f->next) {
        paths.emplace_back(static_cast<const char*>(f->data));
        call->grant(static_cast<const char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      result = std::move(paths);
    } else if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      result = boost::json::string(path);
      call->grant(path);
      g_free(path);
    }
  }
  // The reply comes after the grants, so the front end cannot use a path before it has been
  // granted.
  call->invocation.reply.resolve(result);
  // Drops the reference obtained at creation, which kept the dialog alive while it was shown.
  g_object_unref(dialog);
}

void apply_start(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool save) {
  const std::string folder = dialog_start_folder(default_path, save, last_folder(), g_get_home_dir(), is_folder);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // Only a save whose default path is not itself a folder gets a suggested name:
  // "/tmp/out/report.json" fills in "report.json", and the dialog starts in "/tmp/out" if that
  // exists.
  if (!save || !default_path || default_path->empty() || is_folder(*default_path)) return;
  gchar* base = g_path_get_basename(default_path->c_str());
  gtk_file_chooser_set_current_name(chooser, base);
  g_free(base);
}

}  // namespace

// False means the command is not a dialog command and the invocation is untouched. True means the
// call is taken over: rejected here, or answered later by the response handler.
bool run_file_dialog(GtkWindow* parent, std::string_view command, AppHandle& app, ipc::Invocation& invocation) {
  const bool save = command == "save";
  if (!save && command != "open") return false;
  ipc::Parameters p{app, invocation};
  const auto options = p.optional<DialogOptions>("options").value_or(DialogOptions{});
  if (!p.ok()) {
    p.reject(invocation);
    return true;
  }
  const bool directory = !save && options.directory.value_or(false);
  // This also fixes the reply's shape: with multiple set, even a single pick comes back as an
  // array. A save ignores both this and directory.
  const bool multiple = !save && options.multiple.value_or(false);
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = options.title.value_or(save ? "保存文件" : "打开");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "保存" : "打开", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  apply_start(chooser, options.default_path, save);
  for (const DialogFilter& f : options.filters.value_or(std::vector<DialogFilter>{})) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without the dot, so "json" becomes the pattern "*.json".
    for (const std::string& extension : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The invocation is moved from here on, so the caller must not reply through it any more.
  auto* pending = new DialogCall{std::move(invocation), multiple, dialog_path_kind(save, directory), app.state()};
  g_signal_connect(dialog, "response", G_CALLBACK(&on_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

}  // namespace vuru::desktop::shell
