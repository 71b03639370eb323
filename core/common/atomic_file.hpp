#pragma once
// Durable whole-file replacement: the bytes go to a fresh sibling "<stem>.tmp-<uuid v7>", are
// flushed, and one rename puts them in the target's place, after which the directory is flushed.
// A reader sees the old content or the new, never a missing or partial file. The parent chain is
// created first (missing folders 0700); the file gets exactly the mode asked for, whatever the
// umask. On failure the target keeps its old content and the sibling is removed when it can be;
// a write refused because the disk is full says so first ("磁盘空间已满，"). Each success tells the
// durable write watches (durable_write_watch.hpp).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The same for a record file of the program's own, which nothing but the program puts there: an
// entry standing in its place that is neither a regular file nor a link (a folder, a FIFO, a
// device) is set aside as set_damaged_file_aside does, once the sibling holds the bytes, and the
// write goes on. Where the entry went, or none. A write that fails (a full disk, no permission)
// moves nothing unless the set-aside itself was done.
Result<std::optional<std::filesystem::path>, ReplaceError> replace_record_file_durably(
    const std::filesystem::path& target, std::string_view bytes, ::mode_t mode = kPrivateFileMode);
Result<std::optional<std::filesystem::path>, ReplaceError> replace_record_file_durably_at(
    int dir_fd, const std::string& name, std::string_view bytes, const std::filesystem::path& shown,
    ::mode_t mode = kPrivateFileMode);

// The whole regular file; a missing file gives the code no_such_file_or_directory, any other kind
// of entry (a FIFO, a device, a folder) invalid_argument. The open never blocks.
Result<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// Whether read_whole_file failed because another kind of entry (a folder, a FIFO, a device)
// stands where the file belongs: a record file of the program's own in that state is set aside
// like a damaged one.
bool is_not_a_regular_file(const IoError& error);

// Whether a write failed because the disk, or the user's share of it, is full.
bool is_disk_full(const std::error_code& code);

// Keeps a damaged file of the program's own for inspection under the name
// "<name>.corrupt-<UTC time, YYYYMMDDTHHMMSSZ>" in its folder (a name already taken gets "-2",
// "-3"...). The new path, or the IoError of the rename.
Result<std::filesystem::path, IoError> set_damaged_file_aside(const std::filesystem::path& path);

// Whether `name` is a sibling a replacement makes ("<stem>.tmp-<uuid v7>") whose UUID dates from
// before `cutoff_unix_ms`, so no write still running can own it.
bool is_abandoned_sibling_name(std::string_view name, std::uint64_t cutoff_unix_ms);

// How long after its UUID's time a sibling counts as abandoned: no replacement runs that long.
inline constexpr std::uint64_t kAbandonedSiblingAgeMs = 10ULL * 60 * 1000;

// Removes the abandoned siblings (regular files only, links never followed) directly in `folder`,
// or in it and every folder below it when `recursive`; the names removed. A folder that cannot
// be listed is skipped: leftovers are only a waste of space.
std::vector<std::filesystem::path> remove_abandoned_siblings(const std::filesystem::path& folder, bool recursive);

}  // namespace vuru::core
