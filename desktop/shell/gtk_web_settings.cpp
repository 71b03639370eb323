/*
 * Builds the WebKit context and then the view that runs in it. The folder decides whether website
 * data goes to disk or stays in memory, and the options become construction properties or settings
 * of the view. The context has to exist first, since a view is bound to it when constructed.
 */
#include "desktop/shell/gtk_web_settings.hpp"

#include <string>

namespace vuru::desktop::shell {

WebKitWebContext* create_web_context(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return webkit_web_context_new_ephemeral();
  // A folder of /a gives /a/data and /a/cache; the named strings keep the c_str() pointers valid
  // through the call below.
  const std::string data = (*folder / "data").string();
  const std::string cache = (*folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so only the creation reference is dropped.
  g_object_unref(manager);
  return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, const WebViewOptions& options) {
  // Without a content manager WebKit makes one of its own.
  const gboolean automation = options.controlled_by_automation ? TRUE : FALSE;
  // These properties are construct-only, so they cannot be set on a finished view.
  auto* view = WEBKIT_WEB_VIEW(content != nullptr
                                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                                  "is-controlled-by-automation", automation, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                                  automation, nullptr));
  // The view owns this settings object, so it is changed in place and not unreferenced.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stdout ? TRUE : FALSE);
  webkit_settings_set_enable_developer_extras(settings, options.developer_extras ? TRUE : FALSE);
  return view;
}

}  // namespace vuru::desktop::shell
