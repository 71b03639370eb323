/*
 * Moves a function to the heap and hands it to a one-shot source, which deletes it afterwards.
 */
#include "desktop/shell/gtk_post.hpp"

#include <glib.h>

#include <utility>

namespace vuru::desktop::shell {

void post_to_gtk(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Idle sources start at G_PRIORITY_DEFAULT_IDLE (200); at 0 redraws and input cannot starve the
  // posted work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace vuru::desktop::shell
