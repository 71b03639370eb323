#include "core/local_routing/state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/common/atomic_file.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core::local_routing {
namespace {

PlatformError io_error(int code) { return PlatformError::io(std::error_code(code, std::generic_category()).message()); }

}  // namespace

std::optional<std::filesystem::path> local_routing_file(std::string_view file_name) {
  auto folder = platform::vuru_data_folder();
  if (!folder) return std::nullopt;
  return *folder / kLocalRoutingFolder / file_name;
}

Result<std::optional<std::string>, PlatformError> read_state_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (bytes) return std::optional<std::string>{std::move(bytes).value()};
  if (bytes.error().code == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
  return PlatformError::io(bytes.error().text());
}

Result<void, PlatformError> write_state_file(const std::filesystem::path& path, std::string_view text) {
  const auto folder = path.parent_path();
  if (auto made = platform::create_private_folder(folder)) return PlatformError::io(made.message());
  const auto temp = sibling_with_extension(path, "json.tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_error(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return io_error(e);
    }
    written += static_cast<std::size_t>(n);
  }
  // The rename must never publish bytes that are not on the disk yet.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return io_error(e);
  }
  if (::close(fd) != 0) return io_error(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return io_error(errno);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void, PlatformError> remove_state_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return io_error(errno);
}

}  // namespace vuru::core::local_routing
