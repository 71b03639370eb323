#pragma once
// The folders the web engine keeps website data in. WebKit makes them, and what it puts inside,
// with the modes the umask leaves (0777 at umask 000), so each is made private (0700) before
// WebKit first uses it: what WebKit then makes inside is out of other accounts' reach.

#include <filesystem>
#include <system_error>

namespace vuru::desktop::shell {

// The pages' website data: "webkit" in the client's data folder.
std::filesystem::path web_data_folder(const std::filesystem::path& data_folder);

// Makes `folder` and whichever of its parents are missing 0700, and narrows `folder` itself to
// 0700 when it is there with another mode. A link in its place is refused (not_a_directory) and
// left as it is. The error of the first step that failed, or none.
std::error_code make_private_web_folder(const std::filesystem::path& folder);

// The web inspector's own website data, which WebKitGTK keeps under "webkitgtk-4.1/WebInspector"
// in the user's data and cache folders whatever context the inspected page has: both made private
// as above before the inspector first opens.
std::error_code prepare_inspector_folders(const std::filesystem::path& data_home, const std::filesystem::path& cache_home);

}  // namespace vuru::desktop::shell
