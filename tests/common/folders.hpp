#pragma once
// Folders for tests of checks that refuse the temporary directories: the working directory when
// it is not below one of them (a checkout under /tmp is), else a folder below $HOME/.cache.

#include <filesystem>
#include <string_view>

namespace vuru::testing {

// Creates and returns a new, empty folder named `prefix` plus a random suffix; the caller
// removes it.
std::filesystem::path make_folder_outside_temp(std::string_view prefix);

}  // namespace vuru::testing
