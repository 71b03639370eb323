#pragma once
// The bounded read of a small file the platform layer consults (os-release, the DMI values). Only a
// regular file is read, so a FIFO or a device in the file's place cannot block the caller.

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace vuru::platform {

// The file's bytes, or the errno of the step that failed: EISDIR for a folder, EINVAL for anything
// else that is not a regular file, EFBIG once it holds more than `max_bytes`.
Result<std::string, int> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// "<path>: <the system's words for error_number> (os error <error_number>)".
std::string os_error_text(const std::filesystem::path& path, int error_number);

}  // namespace vuru::platform
