/*
 * Chooses the address for a page whose web process ended and limits how often it is loaded again,
 * by the times of the loads already granted.
 */
#include "desktop/shell/page_restart.hpp"

#include "desktop/app/app_config.hpp"
#include "desktop/ipc/permissions.hpp"

namespace vuru::desktop::shell {

std::string main_window_address() {
  return config::uses_dev_server() ? std::string(config::kDevServerUrl)
                                   : std::string(config::kAppOrigin) + "/" + std::string(config::kMainWindowPage);
}

std::string page_after_web_process_end(std::string_view shown, std::string_view main_page, bool uses_dev_server,
                                       WebProcessEnd why) {
  const std::string_view page = !shown.empty() && ipc::is_app_page(shown, uses_dev_server) ? shown : main_page;
  // The fragment is cut off first, since a '?' inside it belongs to the route: /a?x=1#/b?y after a
  // crash becomes /a?restarted=crashed#/b?y.
  const std::size_t fragment_at = page.find('#');
  const std::string_view fragment = fragment_at == std::string_view::npos ? std::string_view{} : page.substr(fragment_at);
  const std::string_view before_fragment = page.substr(0, fragment_at);
  std::string address{before_fragment.substr(0, before_fragment.find('?'))};
  address += '?';
  address += kRestartedParameter;
  address += why == WebProcessEnd::crashed ? "=crashed" : "=memory";
  address += fragment;
  return address;
}

// Times stand oldest first, so now must not go backwards. After loads at 0, 10 and 20 s one at 30
// s is refused and not recorded; at 60 s the first has expired and a load is granted.
bool PageRestarts::try_restart(std::chrono::steady_clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() >= kWindow) restarts_.pop_front();
  if (restarts_.size() >= kMaxRestarts) return false;
  restarts_.push_back(now);
  return true;
}

}  // namespace vuru::desktop::shell
