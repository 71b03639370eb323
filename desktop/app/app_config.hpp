#pragma once
// The fixed description of the program that the shell is built from: identity, the main window,
// the application scheme and the page's security policy. Nothing here is read from disk.

#include <string_view>

namespace vuru::desktop::config {

inline constexpr std::string_view kProductName = "Vexlin Vuru";
inline constexpr std::string_view kVersion = "1.0.4";
inline constexpr std::string_view kIdentifier = "com.vexlin.vuru";
inline constexpr std::string_view kPackageName = "vexlin-vuru-desktop";

// The one window. Sizes are GTK's scale-independent pixels.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Vexlin Vuru";
inline constexpr std::string_view kMainWindowPage = "index.html";
inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 800;
inline constexpr int kMainWindowMinWidth = 1024;
inline constexpr int kMainWindowMinHeight = 720;

// The embedded front end is served under this custom scheme; its pages have the origin
// "vuru://localhost". (The Windows web view serves the same front end under an http origin.)
inline constexpr std::string_view kAppScheme = "vuru";
inline constexpr std::string_view kAppOrigin = "vuru://localhost";

// Where a development build loads the page from instead of the embedded table.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

// The page's policy in a release build: nothing may reach the development server.
std::string_view release_security_policy();
// The policy of a development build: the release policy plus the development server and its
// WebSocket in "connect-src".
std::string_view development_security_policy();
// The policy this build uses (development only when built with VURU_FRONTEND_DEV_SERVER).
std::string_view configured_security_policy();
// True when this build loads the page from the development server.
bool uses_dev_server();

}  // namespace vuru::desktop::config
