/*
 * Replaces a file by filling a temporary sibling, flushing it and renaming it over the target, so
 * a reader finds the old content or the new, not a mixture. The public replace functions all end
 * in replace_at; they differ in starting from a path or an open directory, and in whether an odd
 * entry in the target's place is set aside. The rest reads whole files, moves damaged ones aside
 * and sweeps up siblings whose write never finished. That sweep knows siblings by the name
 * replace_at gives them, so the two must change together.
 */
#include "core/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/common/durable_write_watch.hpp"
#include "core/common/io_fault.hpp"
#include "core/common/uuid_v7.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core {
namespace {

// Takes the error number as an argument because the calls made here could change errno.
IoError io_failure(int error_number, const char* what, const std::filesystem::path& path) {
  const std::error_code code(error_number, std::generic_category());
  const char* prefix = is_disk_full(code) ? "磁盘空间已满，" : "";
  return IoError{code, prefix + std::string(what) + " " + path.string() + "：" + code.message(), path.string()};
}

ReplaceError step_failure(ReplaceStep step, int error_number, const char* what, const std::filesystem::path& path) {
  return ReplaceError{io_failure(error_number, what, path), step};
}

// Creates `name` in `dir_fd` (never through a link, never over an existing entry) with the bytes
// and `mode`.
Result<void, ReplaceError> write_and_sync(int dir_fd, const std::string& name, std::string_view bytes,
                                          const std::filesystem::path& shown, ::mode_t mode) {
  // Only the owner has access while the file is being filled; the mode asked for is set once the
  // bytes are in.
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return step_failure(ReplaceStep::create, errno, "无法创建临时文件", shown);
  const auto fail = [fd, &shown](ReplaceStep step, const char* what) {
    // Saved first, as close may overwrite errno.
    const int saved = errno;
    ::close(fd);
    return step_failure(step, saved, what, shown);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReplaceStep::write, "无法写入临时文件");
    }
    // write may take fewer bytes than offered: if 4096 of 10000 go through, the next round starts
    // at byte 4096.
    written += static_cast<std::size_t>(n);
  }
  // The umask narrowed the mode given to openat; fchmod sets exactly the one asked for.
  if (::fchmod(fd, mode) != 0) return fail(ReplaceStep::set_mode, "无法设置临时文件权限");
  // Has to come before the caller's rename; otherwise a crash could leave the target's name on a
  // file whose bytes never reached the disk.
  if (::fsync(fd) != 0) return fail(ReplaceStep::write, "无法刷新临时文件");
  // close can still report a failed write. It is not tried again, because Linux releases the
  // descriptor even then.
  if (::close(fd) != 0) return step_failure(ReplaceStep::write, errno, "无法关闭临时文件", shown);
  return {};
}

// Renames `name` in `dir_fd` to "<name>.corrupt-<UTC time>" (a name already taken gets "-2",
// "-3"...); the new name as `shown` would have it.
Result<std::filesystem::path, IoError> set_entry_aside_at(int dir_fd, const std::string& name,
                                                          const std::filesystem::path& shown) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string base = name + fmt::format(".corrupt-{:%Y%m%dT%H%M%SZ}", now);
  std::string aside = base;
  // The plain name is tried first, so the first suffix is "-2". A link counts as taken even when
  // it points nowhere, since the check does not follow it.
  for (int n = 2;; ++n) {
    // A second damaged file within the same second must not replace the first one kept.
    struct stat st {};
    if (::fstatat(dir_fd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) break;
    aside = base + "-" + std::to_string(n);
  }
  if (::renameat(dir_fd, name.c_str(), dir_fd, aside.c_str()) != 0) return io_failure(errno, "无法移走已损坏的文件", shown);
  auto moved = shown;
  // Adds just the new suffix, so the result keeps the folder of `shown` even when `name` is a bare
  // file name.
  moved += aside.substr(name.size());
  return moved;
}

// The replacement itself. With `is_record`, an entry in the target's place that is neither a
// regular file nor a link is set aside once the sibling holds the bytes, so a write that fails
// before moves nothing; where it went is returned.
Result<std::optional<std::filesystem::path>, ReplaceError> replace_at(int dir_fd, const std::string& name,
                                                                      std::string_view bytes,
                                                                      const std::filesystem::path& shown, ::mode_t mode,
                                                                      bool is_record) {
  // A fresh id for each write keeps two writers of one target from sharing a sibling.
  const auto id = new_uuid_v7();
  if (!id) {
    return ReplaceError{IoError{random_source_failure(),
                                "无法创建临时文件 " + shown.string() + "：" + std::string(kRandomSourceUnavailable), shown.string()},
                        ReplaceStep::create};
  }
  // "state.json" gets the sibling "state.tmp-<id>". It lies in the same folder because a rename
  // cannot cross file systems.
  const auto temp = sibling_with_extension(name, "tmp-" + id->to_string()).string();
  if (auto r = write_and_sync(dir_fd, temp, bytes, shown, mode); !r) {
    (void)::unlinkat(dir_fd, temp.c_str(), 0);
    return std::move(r).error();
  }
  std::optional<std::filesystem::path> set_aside_to;
  struct stat st {};
  // A missing target fails the fstatat and needs no care. A link is left in place: the rename
  // replaces the link itself, not what it points to. A directory has to go first, since a file
  // cannot be renamed over one.
  if (is_record && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISLNK(st.st_mode)) {
    auto aside = set_entry_aside_at(dir_fd, name, shown);
    if (!aside) {
      (void)::unlinkat(dir_fd, temp.c_str(), 0);
      return ReplaceError{std::move(aside).error(), ReplaceStep::replace};
    }
    set_aside_to = std::move(aside).value();
  }
  // One rename replaces the target: there is no moment without a file under its name.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    // Saved before unlinkat can overwrite it.
    const int saved = errno;
    (void)::unlinkat(dir_fd, temp.c_str(), 0);
    return step_failure(ReplaceStep::replace, saved, "无法替换文件", shown);
  }
  // Makes the rename durable; a failed flush of the directory is no failure of the write.
  (void)::fsync(dir_fd);
  // Reached only once the new file is in place; a failed write tells the watches nothing.
  DurableWriteWatch::tell_watches();
  return set_aside_to;
}

// replace_at in the parent of `target`, made first when missing.
Result<std::optional<std::filesystem::path>, ReplaceError> replace_in_parent(const std::filesystem::path& target,
                                                                             std::string_view bytes, ::mode_t mode,
                                                                             bool is_record) {
  const auto parent = target.parent_path();
  if (const auto ec = platform::create_private_folder(parent)) {
    return ReplaceError{IoError{ec, "无法创建目录 " + parent.string() + "：" + ec.message(), parent.string()}, ReplaceStep::make_folder};
  }
  // Creating, renaming and flushing all go through this descriptor, so they stay in one directory
  // even if its path is renamed meanwhile.
  const int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return step_failure(ReplaceStep::create, errno, "无法打开目录", parent);
  auto replaced = replace_at(dir_fd, target.filename().string(), bytes, target, mode, is_record);
  ::close(dir_fd);
  return replaced;
}

}  // namespace

// With "tmp-1", "a.json" gives "a.tmp-1" and "data" gives "data.tmp-1". The extension is passed
// without its dot.
std::filesystem::path sibling_with_extension(const std::filesystem::path& target, std::string_view extension) {
  auto result = target;
  // path::has_extension treats a leading dot as part of the stem, as wanted (".trash").
  if (target.has_extension()) {
    result.replace_extension(std::string(extension));
  } else {
    // += extends the file name; the / operator would name an entry inside it.
    result += "." + std::string(extension);
  }
  return result;
}

Result<void, ReplaceError> replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                                ::mode_t mode) {
  // Without `is_record` nothing is set aside, so a directory in the target's place makes the
  // rename fail.
  auto replaced = replace_in_parent(target, bytes, mode, false);
  if (!replaced) return std::move(replaced).error();
  return {};
}

Result<void, ReplaceError> replace_file_durably_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                   const std::filesystem::path& shown, ::mode_t mode) {
  auto replaced = replace_at(dir_fd, name, bytes, shown, mode, false);
  if (!replaced) return std::move(replaced).error();
  return {};
}

Result<std::optional<std::filesystem::path>, ReplaceError> replace_record_file_durably(const std::filesystem::path& target,
                                                                                       std::string_view bytes, ::mode_t mode) {
  return replace_in_parent(target, bytes, mode, true);
}

// The descriptor stays open and remains the caller's to close.
Result<std::optional<std::filesystem::path>, ReplaceError> replace_record_file_durably_at(
    int dir_fd, const std::string& name, std::string_view bytes, const std::filesystem::path& shown, ::mode_t mode) {
  return replace_at(dir_fd, name, bytes, shown, mode, true);
}

Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; a regular file ignores it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return io_failure(errno, "无法读取文件", path);
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    return io_failure(saved, "无法读取文件", path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // EINVAL is the code is_not_a_regular_file looks for; change both together.
    return io_failure(EINVAL, "不是普通文件，无法读取", path);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // Reads until the end, not up to st_size, so a file that changes length meanwhile is read to
    // its actual end.
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return io_failure(saved, "无法读取文件", path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool is_not_a_regular_file(const IoError& error) { return error.code == std::errc::invalid_argument; }

bool is_disk_full(const std::error_code& code) { return classify_io_fault(code) == IoFault::disk_full; }

Result<std::filesystem::path, IoError> set_damaged_file_aside(const std::filesystem::path& path) {
  // AT_FDCWD resolves a relative path against the working directory; an absolute path ignores it.
  return set_entry_aside_at(AT_FDCWD, path.string(), path);
}

// Judges by the name alone: some stem, ".tmp-" and a version 7 UUID, whose first 48 bits hold its
// creation time in milliseconds. The file's own times play no part.
bool is_abandoned_sibling_name(std::string_view name, std::uint64_t cutoff_unix_ms) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kUuidText = 36;
  // Demands at least 5 + 36 + 1 = 42 characters, which also keeps the subtractions below from
  // wrapping.
  if (name.size() <= kMarker.size() + kUuidText) return false;
  const auto uuid_text = name.substr(name.size() - kUuidText);
  if (name.substr(name.size() - kUuidText - kMarker.size(), kMarker.size()) != kMarker) return false;
  auto id = Uuid::parse(uuid_text);
  // Only the canonical lower-case text new_uuid_v7 writes is ours.
  if (!id || id->to_string() != uuid_text || (id->bytes()[6] >> 4) != 7) return false;
  std::uint64_t unix_ms = 0;
  // The six bytes are read with the highest first: 0x01 then 0x8F gives 0x018F.
  for (int i = 0; i < 6; ++i) unix_ms = (unix_ms << 8) | id->bytes()[static_cast<std::size_t>(i)];
  return unix_ms < cutoff_unix_ms;
}

// Walks the folders with a list instead of recursion. The age limit spares the sibling of a write
// that may still be running.
std::vector<std::filesystem::path> remove_abandoned_siblings(const std::filesystem::path& folder, bool recursive) {
  namespace fs = std::filesystem;
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // The subtraction is unsigned; a clock set too low would wrap to a huge cutoff and make every
  // sibling look old. With 0 none does.
  const std::uint64_t cutoff = now_ms > kAbandonedSiblingAgeMs ? now_ms - kAbandonedSiblingAgeMs : 0;
  std::vector<fs::path> removed;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    // An error ends this folder only, and the waiting ones are still visited. A folder that cannot
    // be opened adds nothing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Links are not followed, so the walk stays out of linked folders and cannot circle, and a
      // link with a sibling's name is left alone.
      const auto status = it->symlink_status(ec);
      if (ec) break;
      if (recursive && fs::is_directory(status)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(status) && is_abandoned_sibling_name(it->path().filename().native(), cutoff)) {
        // A file that cannot be removed is passed over and not reported.
        if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
      }
    }
  }
  return removed;
}

}  // namespace vuru::core
