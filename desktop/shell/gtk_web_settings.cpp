#include "desktop/shell/gtk_web_settings.hpp"

namespace vuru::desktop::shell {

WebKitWebView* create_web_view(WebKitUserContentManager* content, const WebViewOptions& options) {
  auto* view = WEBKIT_WEB_VIEW(content != nullptr ? webkit_web_view_new_with_user_content_manager(content)
                                                  : webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stdout ? TRUE : FALSE);
  webkit_settings_set_enable_developer_extras(settings, options.developer_extras ? TRUE : FALSE);
  return view;
}

}  // namespace vuru::desktop::shell
