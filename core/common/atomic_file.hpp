#pragma once
// Durable whole-file replacement: the bytes go to a fresh sibling "<stem>.tmp-<uuid v7>", are
// flushed, and one rename puts them in the target's place, after which the directory is flushed.
// A reader sees the old content or the new, never a missing or partial file. The parent chain is
// created first (missing folders 0700); the file gets exactly the mode asked for, whatever the
// umask. On failure the target keeps its old content and the sibling is removed when it can be.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"

namespace vuru::core {

// The sibling of `target` whose extension (text after the last dot of the name, a leading dot not
// counting) is replaced by `extension`; a name without one gets "." and `extension` appended.
std::filesystem::path sibling_with_extension(const std::filesystem::path& target, std::string_view extension);

// The mode of a file that holds the user's data: readable and writable by its owner alone.
inline constexpr ::mode_t kPrivateFileMode = 0600;

// The step of a replacement that failed, for callers that word each step themselves.
enum class ReplaceStep {
  make_folder,  // creating the missing folders of the parent chain
  create,       // opening the parent or creating the sibling
  write,        // writing, flushing or closing the sibling
  set_mode,     // giving the sibling its mode
  replace,      // renaming the sibling over the target
};

// An IoError that also names the failed step; it passes wherever an IoError is taken.
struct ReplaceError : IoError {
  ReplaceStep step = ReplaceStep::create;
};

// `target` must have a parent directory (the callers check and word that themselves).
Result<void, ReplaceError> replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                                ::mode_t mode = kPrivateFileMode);

// The same for the entry `name` (a plain name) of the open directory `dir_fd`, which must exist;
// the sibling is created without following a link and renamed over `name`, so a link of that name
// is replaced, never written through. `shown` names the file in error texts.
Result<void, ReplaceError> replace_file_durably_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                   const std::filesystem::path& shown,
                                                   ::mode_t mode = kPrivateFileMode);

// The whole file; a missing file gives the code no_such_file_or_directory.
Result<std::string, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace vuru::core
