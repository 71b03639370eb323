#include "core/common/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/common/uuid_v7.hpp"

namespace vuru::core {
namespace {

IoError io_failure(int error_number, const char* what, const std::filesystem::path& path) {
  const std::error_code code(error_number, std::generic_category());
  return IoError{code, std::string(what) + " " + path.string() + "：" + code.message()};
}

Result<void, IoError> write_and_sync(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure(errno, "无法创建临时文件", path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return io_failure(saved, "无法写入临时文件", path);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    return io_failure(saved, "无法刷新临时文件", path);
  }
  if (::close(fd) != 0) return io_failure(errno, "无法关闭临时文件", path);
  return {};
}

// Makes a finished rename durable; a directory that cannot be opened for this is no failure.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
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

Result<void, IoError> replace_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  const auto parent = target.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return IoError{ec, "无法创建目录 " + parent.string() + "：" + ec.message()};

  const auto temp = sibling_with_extension(target, "tmp-" + new_uuid_v7().to_string());
  if (auto r = write_and_sync(temp, bytes); !r) {
    std::filesystem::remove(temp, ec);
    return r;
  }
  // One rename replaces the target: there is no moment without a file under its name.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    std::filesystem::remove(temp, ec);
    return io_failure(saved, "无法替换文件", target);
  }
  sync_directory(parent);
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
