#pragma once
// Durable whole-file replacement: the bytes go to a fresh sibling "<stem>.tmp-<uuid v7>", are
// flushed, and one rename puts them in the target's place, after which the directory is flushed.
// A reader sees the old content or the new, never a missing or partial file. The parent chain is
// created first (missing folders 0700, the file 0600). On failure the target keeps its old content
// and the sibling is removed when it can be.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"

namespace vuru::core {

// The sibling of `target` whose extension (text after the last dot of the name, a leading dot not
// counting) is replaced by `extension`; a name without one gets "." and `extension` appended.
std::filesystem::path sibling_with_extension(const std::filesystem::path& target, std::string_view extension);

// `target` must have a parent directory (the callers check and word that themselves).
Result<void, IoError> replace_file_durably(const std::filesystem::path& target, std::string_view bytes);

// The same for the entry `name` (a plain name) of the open directory `dir_fd`, which must exist;
// the sibling is created without following a link and renamed over `name`, so a link of that name
// is replaced, never written through. `shown` names the file in error texts.
Result<void, IoError> replace_file_durably_at(int dir_fd, const std::string& name, std::string_view bytes,
                                              const std::filesystem::path& shown);

// The whole file; a missing file gives the code no_such_file_or_directory.
Result<std::string, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace vuru::core
