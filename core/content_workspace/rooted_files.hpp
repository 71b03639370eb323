#pragma once
// File operations on paths below a root directory that never leave it. The root is opened as
// given (its own path may pass through links its owner chose); below it the path is resolved one
// component at a time from the root's descriptor without following links. A path that is not
// below the root, or has a component that is not a plain name (".", "..", a control character),
// fails with CONTENT_WORKSPACE_PATH_INVALID; one whose resolution would pass through a link fails
// with CONTENT_WORKSPACE_REPARSE_POINT_REJECTED. Either refusal comes before anything is touched.
//
// Only the last component may be a link, and then the operation acts on the link itself, never on
// what it names: removing or renaming a link removes or renames the link, and a tree being
// removed has its links unlinked, not followed. Directories are created with mode 0700, files
// with 0600. Other failures are IoError values. Synchronous, no state, no lock.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core::content_workspace {

// The type of a directory entry, links not followed.
enum class EntryKind { missing, directory, regular_file, link, other };

// The entry `path` names; a missing entry or missing parent is `missing`. `path` may be the root.
CoreResult<EntryKind> entry_kind_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Creates `path` and whichever folders between it and the root are missing, each 0700 (the root
// must exist). An existing folder is left as it is; a link or a file in the way is refused.
CoreResult<void> create_directories_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Durable replacement of the file `path` (strictly below the root, its parent existing): the
// bytes go to a fresh sibling, are flushed, and one rename puts them in place.
CoreResult<void> write_file_below(const std::filesystem::path& root, const std::filesystem::path& path,
                                  std::string_view bytes);
// The same for a record file of the program's own (replace_record_file_durably_at): a folder or
// other entry in its place is set aside first; where it went, or none.
CoreResult<std::optional<std::filesystem::path>> write_record_file_below(const std::filesystem::path& root,
                                                                         const std::filesystem::path& path,
                                                                         std::string_view bytes);

// Removes the entry `path` (strictly below the root) and everything below it; a missing entry is
// no error.
CoreResult<void> remove_tree_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Copies the directory `source` into `target` (created 0700 with any missing parents; files are
// written 0600). Both are opened as given; `source` itself being a link is refused, and so is a
// link anywhere below it (CONTENT_WORKSPACE_REPARSE_POINT_REJECTED, "内容工作空间中存在符号链接").
// Only folders and regular files are copied: any other entry (FIFO, socket, device) fails with
// CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED naming it, and no open ever blocks.
CoreResult<void> copy_directory_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames the entry `from` to `to`, both strictly below the root, their parents existing. A
// failure of the rename itself is the IoError with the system's code.
CoreResult<void> rename_below(const std::filesystem::path& root, const std::filesystem::path& from,
                              const std::filesystem::path& to);

// A component that names a plain entry: not empty, ".", "..", and no byte below 0x20 or 0x7F.
bool is_plain_component(std::string_view name);

}  // namespace vuru::core::content_workspace
