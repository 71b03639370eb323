#include "core/content_workspace/rooted_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/common/atomic_file.hpp"
#include "core/content_workspace/layout.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

// An open descriptor, closed with its owner.
class RootedFd {
 public:
  RootedFd() = default;
  explicit RootedFd(int fd) : fd_(fd) {}
  ~RootedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  RootedFd(RootedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RootedFd& operator=(RootedFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  RootedFd(const RootedFd&) = delete;
  RootedFd& operator=(const RootedFd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

CoreError rooted_io_error(int error_number, std::string_view what, const fs::path& path) {
  return file_io_error(std::error_code(error_number, std::generic_category()), what, path);
}

CoreError rooted_link_error() {
  return workspace_error("CONTENT_WORKSPACE_REPARSE_POINT_REJECTED", "内容工作空间不允许跟随符号链接");
}

CoreError rooted_outside_error() {
  return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "工作空间文件不属于当前根目录");
}

// The components of `path` below `root`, each a plain name; none when `path` is the root.
CoreResult<std::vector<std::string>> components_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return rooted_outside_error();
  }
  std::vector<std::string> parts;
  for (; p != path.end(); ++p) {
    auto name = p->string();
    if (name.empty() && std::next(p) == path.end()) break;  // a trailing separator
    if (!is_plain_component(name)) return rooted_outside_error();
    parts.push_back(std::move(name));
  }
  return parts;
}

CoreResult<std::vector<std::string>> components_strictly_below(const fs::path& root, const fs::path& path) {
  VURU_TRY(parts, components_below(root, path));
  if (parts.empty()) return rooted_outside_error();
  return parts;
}

// The directory `name` in `dir`, opened without following a link: the descriptor, or the errno
// of the failure with whether the entry is a link.
struct OpenedDir {
  RootedFd fd;
  int error = 0;
  bool is_link = false;
};

OpenedDir open_dir_at(int dir, const std::string& name) {
  OpenedDir opened;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    opened.fd = RootedFd(fd);
    return opened;
  }
  opened.error = errno;
  struct stat st {};
  if ((opened.error == ELOOP || opened.error == ENOTDIR) &&
      ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    opened.is_link = true;
  }
  return opened;
}

// The folder made of the first `count` components below the root. A missing folder is created
// (0700) when `create`, else the result is nothing.
CoreResult<std::optional<RootedFd>> open_folder(const fs::path& root, const std::vector<std::string>& parts,
                                                std::size_t count, bool create) {
  RootedFd current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) {
    if (errno == ENOENT && !create) return std::optional<RootedFd>{};
    return rooted_io_error(errno, "无法打开目录", root);
  }
  fs::path shown = root;
  for (std::size_t i = 0; i < count; ++i) {
    shown /= parts[i];
    auto opened = open_dir_at(current.get(), parts[i]);
    if (opened.error == ENOENT && create) {
      const bool made = ::mkdirat(current.get(), parts[i].c_str(), 0700) == 0;
      if (!made && errno != EEXIST) return rooted_io_error(errno, "无法创建目录", shown);
      opened = open_dir_at(current.get(), parts[i]);
      // mkdirat applies the umask; the folder it made gets exactly 0700.
      if (made && opened.error == 0 && ::fchmod(opened.fd.get(), 0700) != 0) {
        return rooted_io_error(errno, "无法设置目录权限", shown);
      }
    }
    if (opened.is_link) return rooted_link_error();
    if (opened.error == ENOENT) return std::optional<RootedFd>{};
    if (opened.error != 0) return rooted_io_error(opened.error, "无法打开目录", shown);
    current = std::move(opened.fd);
  }
  return std::optional<RootedFd>{std::move(current)};
}

// The parent folder of the last component, created when missing if `create`.
CoreResult<std::optional<RootedFd>> open_parent(const fs::path& root, const std::vector<std::string>& parts,
                                                bool create) {
  return open_folder(root, parts, parts.size() - 1, create);
}

// The names in the open directory `dir`, "." and ".." left out.
CoreResult<std::vector<std::string>> list_names(int dir, const fs::path& shown) {
  const int listing = ::dup(dir);
  if (listing < 0) return rooted_io_error(errno, "无法列出目录", shown);
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    const int saved = errno;
    ::close(listing);
    return rooted_io_error(saved, "无法列出目录", shown);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int saved = errno;
  ::closedir(stream);
  if (saved != 0) return rooted_io_error(saved, "无法列出目录", shown);
  return names;
}

// Removes the entry `name` of `dir` and, for a directory, everything below it; links are removed
// as the entries they are.
CoreResult<void> remove_entry_at(int dir, const std::string& name, const fs::path& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return rooted_io_error(errno, "无法读取目录项", shown);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return rooted_io_error(errno, "无法删除文件", shown);
    return {};
  }
  auto opened = open_dir_at(dir, name);
  // Replaced by a link since the check above: the link is not followed.
  if (opened.is_link) return rooted_link_error();
  if (opened.error != 0) return rooted_io_error(opened.error, "无法打开目录", shown);
  VURU_TRY(names, list_names(opened.fd.get(), shown));
  for (const auto& child : names) {
    if (auto r = remove_entry_at(opened.fd.get(), child, shown / child); !r) return r;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return rooted_io_error(errno, "无法删除目录", shown);
  }
  return {};
}

// Copies the bytes of the regular file `name` of `from` into a file of that name in `to`.
CoreResult<void> copy_file_at(int from, int to, const std::string& name, const fs::path& shown) {
  // O_NONBLOCK: an entry swapped for a FIFO since it was listed must not block the open.
  RootedFd in(::openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return rooted_io_error(errno, "无法读取文件", shown);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return rooted_io_error(errno, "无法读取文件", shown);
  if (!S_ISREG(st.st_mode)) return special_file_rejected(shown);
  RootedFd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return rooted_io_error(errno, "无法复制文件", shown);
  char buffer[65536];
  for (;;) {
    const auto n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return rooted_io_error(errno, "无法读取文件", shown);
    }
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const auto w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return rooted_io_error(errno, "无法复制文件", shown);
      }
      done += w;
    }
  }
}

// Copies the entries of the open directory `from` into the open directory `to`.
CoreResult<void> copy_entries_at(int from, int to, const fs::path& shown) {
  VURU_TRY(names, list_names(from, shown));
  for (const auto& name : names) {
    const auto child = shown / name;
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return rooted_io_error(errno, "无法读取目录项", child);
    if (S_ISLNK(st.st_mode)) {
      return workspace_error("CONTENT_WORKSPACE_REPARSE_POINT_REJECTED", "内容工作空间中存在符号链接");
    }
    if (S_ISREG(st.st_mode)) {
      if (auto r = copy_file_at(from, to, name, child); !r) return r;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return special_file_rejected(child);
    auto source = open_dir_at(from, name);
    if (source.is_link) return rooted_link_error();
    if (source.error != 0) return rooted_io_error(source.error, "无法列出目录", child);
    const bool made = ::mkdirat(to, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return rooted_io_error(errno, "无法创建目录", child);
    auto target = open_dir_at(to, name);
    if (target.is_link) return rooted_link_error();
    if (target.error != 0) return rooted_io_error(target.error, "无法创建目录", child);
    if (made && ::fchmod(target.fd.get(), 0700) != 0) return rooted_io_error(errno, "无法设置目录权限", child);
    if (auto r = copy_entries_at(source.fd.get(), target.fd.get(), child); !r) return r;
  }
  return {};
}

}  // namespace

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

CoreResult<EntryKind> entry_kind_below(const fs::path& root, const fs::path& path) {
  VURU_TRY(parts, components_below(root, path));
  struct stat st {};
  if (parts.empty()) {
    if (::stat(root.c_str(), &st) != 0) {
      if (errno == ENOENT) return EntryKind::missing;
      return rooted_io_error(errno, "无法读取目录项", root);
    }
  } else {
    VURU_TRY(parent, open_parent(root, parts, false));
    if (!parent) return EntryKind::missing;
    if (::fstatat(parent->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return EntryKind::missing;
      return rooted_io_error(errno, "无法读取目录项", path);
    }
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISREG(st.st_mode)) return EntryKind::regular_file;
  return EntryKind::other;
}

CoreResult<void> create_directories_below(const fs::path& root, const fs::path& path) {
  VURU_TRY(parts, components_below(root, path));
  VURU_TRY(folder, open_folder(root, parts, parts.size(), true));
  // Created step by step, so a missing folder here means the root itself is missing.
  if (!folder) return rooted_io_error(ENOENT, "无法打开目录", root);
  return {};
}

CoreResult<void> write_file_below(const fs::path& root, const fs::path& path, std::string_view bytes) {
  VURU_TRY(parts, components_strictly_below(root, path));
  VURU_TRY(parent, open_parent(root, parts, true));
  if (!parent) return rooted_io_error(ENOENT, "无法打开目录", root);
  if (auto r = replace_file_durably_at(parent->get(), parts.back(), bytes, path); !r) {
    return CoreError{std::move(r).error()};
  }
  return {};
}

CoreResult<std::optional<fs::path>> write_record_file_below(const fs::path& root, const fs::path& path,
                                                            std::string_view bytes) {
  VURU_TRY(parts, components_strictly_below(root, path));
  VURU_TRY(parent, open_parent(root, parts, true));
  if (!parent) return rooted_io_error(ENOENT, "无法打开目录", root);
  auto written = replace_record_file_durably_at(parent->get(), parts.back(), bytes, path);
  if (!written) return CoreError{std::move(written).error()};
  return std::move(written).value();
}

CoreResult<void> remove_tree_below(const fs::path& root, const fs::path& path) {
  VURU_TRY(parts, components_strictly_below(root, path));
  VURU_TRY(parent, open_parent(root, parts, false));
  if (!parent) return {};
  return remove_entry_at(parent->get(), parts.back(), path);
}

CoreResult<void> copy_directory_tree(const fs::path& source, const fs::path& target) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return rooted_io_error(errno, "无法读取目录项", source);
  if (S_ISLNK(st.st_mode)) return rooted_link_error();
  RootedFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return rooted_io_error(errno, "无法列出目录", source);
  if (const auto ec = platform::create_private_folder(target)) return rooted_io_error(ec.value(), "无法创建目录", target);
  RootedFd to(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (to.get() < 0) {
    if (errno == ELOOP) return rooted_link_error();
    return rooted_io_error(errno, "无法打开目录", target);
  }
  return copy_entries_at(from.get(), to.get(), source);
}

CoreResult<void> rename_below(const fs::path& root, const fs::path& from, const fs::path& to) {
  VURU_TRY(from_parts, components_strictly_below(root, from));
  VURU_TRY(to_parts, components_strictly_below(root, to));
  VURU_TRY(from_parent, open_parent(root, from_parts, false));
  VURU_TRY(to_parent, open_parent(root, to_parts, false));
  if (!from_parent) return rooted_io_error(ENOENT, "无法移动目录", from);
  if (!to_parent) return rooted_io_error(ENOENT, "无法移动目录", to);
  if (::renameat(from_parent->get(), from_parts.back().c_str(), to_parent->get(), to_parts.back().c_str()) != 0) {
    return rooted_io_error(errno, "无法移动目录", from);
  }
  return {};
}

}  // namespace vuru::core::content_workspace
