#include "desktop/app/app_config.hpp"

namespace vuru::desktop::config {
namespace {

// Eight directives joined by "; ". "ipc:" and "asset:" are the Windows web view's schemes and grant
// nothing here; the Windows loopback origins (http://ipc.localhost, http://asset.localhost) are
// left out, as on Linux they would name whatever listens on port 80. No page here posts a form or
// needs a <base>, so both are shut; script-src stays last.
#define VURU_POLICY(connect_extra)                                        \
  "default-src 'self' customprotocol: asset:; "                           \
  "connect-src 'self' ipc: vuru://localhost " connect_extra "data: blob:; " \
  "img-src 'self' asset: data: blob:; "                                   \
  "style-src 'self' 'unsafe-inline'; "                                    \
  "font-src 'self' data:; "                                               \
  "base-uri 'none'; "                                                     \
  "form-action 'none'; "                                                  \
  "script-src 'self'"

constexpr std::string_view kReleasePolicy = VURU_POLICY("");
constexpr std::string_view kDevelopmentPolicy = VURU_POLICY("http://localhost:1420 ws://localhost:1420 ");

#undef VURU_POLICY

}  // namespace

std::string_view release_security_policy() { return kReleasePolicy; }
std::string_view development_security_policy() { return kDevelopmentPolicy; }

#ifdef VURU_FRONTEND_DEV_SERVER
std::string_view configured_security_policy() { return kDevelopmentPolicy; }
bool uses_dev_server() { return true; }
#else
std::string_view configured_security_policy() { return kReleasePolicy; }
bool uses_dev_server() { return false; }
#endif

}  // namespace vuru::desktop::config
