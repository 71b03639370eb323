#pragma once
// The small JSON state files of local routing (proxy recovery lease, routing preferences), in the
// folder platform::vuru_data_folder()/local-routing. A file is replaced durably through
// common/atomic_file (a fresh "<stem>.tmp-<uuid v7>" sibling, flushed and renamed over the file);
// a crash leaves the old file or the new one, never neither.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/local_routing/platform_error.hpp"

namespace vuru::core::local_routing {

inline constexpr std::string_view kLocalRoutingFolder = "local-routing";
// Stands for Windows' "LOCALAPPDATA 环境变量不存在": no data folder can be found.
inline constexpr std::string_view kDataFolderMissing = "LOCALAPPDATA、XDG_DATA_HOME 与 HOME 环境变量均不存在";

// <data folder>/local-routing/<file name>; none when there is no data folder.
std::optional<std::filesystem::path> local_routing_file(std::string_view file_name);

// The whole file, or none when it does not exist; Io for any other failure.
Result<std::optional<std::string>, PlatformError> read_state_file(const std::filesystem::path& path);
// Creates the parent folder (0700) and replaces the file (0600) as described above; Io on failure.
// The caller has checked that the path has a parent. A folder or other entry that is not a file
// standing at the path is set aside as a damaged file is and the write goes on: where it went, or
// none.
Result<std::optional<std::filesystem::path>, PlatformError> write_state_file(const std::filesystem::path& path,
                                                                             std::string_view text);
// Deletes the file; a missing file is success; Io otherwise.
Result<void, PlatformError> remove_state_file(const std::filesystem::path& path);

}  // namespace vuru::core::local_routing
