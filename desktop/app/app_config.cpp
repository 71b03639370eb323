#include "desktop/app/app_config.hpp"

namespace vuru::desktop::config {
namespace {

// Six directives joined by "; ". "ipc:" and "http://ipc.localhost" are the Windows web view's IPC
// origins; they grant nothing here and are kept so that both platforms share one policy text.
#define VURU_POLICY(connect_extra)                                                              \
  "default-src 'self' customprotocol: asset:; "                                                 \
  "connect-src 'self' ipc: http://ipc.localhost vuru://localhost " connect_extra "data: blob:; " \
  "img-src 'self' asset: http://asset.localhost data: blob:; "                                  \
  "style-src 'self' 'unsafe-inline'; "                                                          \
  "font-src 'self' data:; "                                                                     \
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
