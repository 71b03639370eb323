#include "core/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/common/uuid_v7.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core {
namespace {

IoError io_failure(int error_number, const char* what, const std::filesystem::path& path) {
  const std::error_code code(error_number, std::generic_category());
  return IoError{code, std::string(what) + " " + path.string() + "：" + code.message()};
}

ReplaceError step_failure(ReplaceStep step, int error_number, const char* what, const std::filesystem::path& path) {
  return ReplaceError{io_failure(error_number, what, path), step};
}

// Creates `name` in `dir_fd` (never through a link, never over an existing entry) with the bytes
// and `mode`.
Result<void, ReplaceError> write_and_sync(int dir_fd, const std::string& name, std::string_view bytes,
                                          const std::filesystem::path& shown, ::mode_t mode) {
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return step_failure(ReplaceStep::create, errno, "无法创建临时文件", shown);
  const auto fail = [fd, &shown](ReplaceStep step, const char* what) {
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
    written += static_cast<std::size_t>(n);
  }
  // The umask narrowed the mode given to openat; fchmod sets exactly the one asked for.
  if (::fchmod(fd, mode) != 0) return fail(ReplaceStep::set_mode, "无法设置临时文件权限");
  if (::fsync(fd) != 0) return fail(ReplaceStep::write, "无法刷新临时文件");
  if (::close(fd) != 0) return step_failure(ReplaceStep::write, errno, "无法关闭临时文件", shown);
  return {};
}

}  // namespace

std::filesystem::path sibling_with_extension(const std::filesystem::path& target, std::string_view extension) {
  auto result = target;
  // path::has_extension treats a leading dot as part of the stem, as wanted (".trash").
  if (target.has_extension()) {
    result.replace_extension(std::string(extension));
  } else {
    result += "." + std::string(extension);
  }
  return result;
}

Result<void, ReplaceError> replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                                ::mode_t mode) {
  const auto parent = target.parent_path();
  if (const auto ec = platform::create_private_folder(parent)) {
    return ReplaceError{IoError{ec, "无法创建目录 " + parent.string() + "：" + ec.message()}, ReplaceStep::make_folder};
  }
  const int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return step_failure(ReplaceStep::create, errno, "无法打开目录", parent);
  auto replaced = replace_file_durably_at(dir_fd, target.filename().string(), bytes, target, mode);
  ::close(dir_fd);
  return replaced;
}

Result<void, ReplaceError> replace_file_durably_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                   const std::filesystem::path& shown, ::mode_t mode) {
  const auto temp = sibling_with_extension(name, "tmp-" + new_uuid_v7().to_string()).string();
  if (auto r = write_and_sync(dir_fd, temp, bytes, shown, mode); !r) {
    (void)::unlinkat(dir_fd, temp.c_str(), 0);
    return r;
  }
  // One rename replaces the target: there is no moment without a file under its name.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    const int saved = errno;
    (void)::unlinkat(dir_fd, temp.c_str(), 0);
    return step_failure(ReplaceStep::replace, saved, "无法替换文件", shown);
  }
  // Makes the rename durable; a failed flush of the directory is no failure of the write.
  (void)::fsync(dir_fd);
  return {};
}

Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure(errno, "无法读取文件", path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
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

}  // namespace vuru::core
