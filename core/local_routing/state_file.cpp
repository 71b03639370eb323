/*
 * Locates, reads, replaces and deletes the local-routing state files, and turns each failure into
 * a PlatformError. The content stays raw text here: decoding it, and deciding what damaged content
 * means, is left to the callers.
 */
#include "core/local_routing/state_file.hpp"

#include <unistd.h>

#include <cerrno>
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
  // Only this code counts as absent. A permission error, for example, stays an error, so a caller
  // cannot take an unreadable file for an empty state.
  if (bytes.error().code == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
  return PlatformError::io(bytes.error().text());
}

Result<std::optional<std::filesystem::path>, PlatformError> write_state_file(const std::filesystem::path& path,
                                                                             std::string_view text) {
  auto written = replace_record_file_durably(path, text);
  if (!written) return PlatformError::io(written.error().code.message());
  return std::move(written).value();
}

Result<void, PlatformError> remove_state_file(const std::filesystem::path& path) {
  // ENOENT counts as removed, so a second removal succeeds too.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return io_error(errno);
}

}  // namespace vuru::core::local_routing
