/*
 * Gives the document code its file access and time parsing by handing each call to the core
 * helpers and passing their failures on as a CoreError.
 */
#include "core/api_document/files.hpp"

#include "core/api_document/errors.hpp"
#include "core/common/atomic_file.hpp"

namespace vuru::core::api_document {

std::filesystem::path sibling_with_extension(const std::filesystem::path& target, std::string_view extension) {
  return core::sibling_with_extension(target, extension);
}

CoreResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  // Both checks run before anything touches the disk: "a.json" has an empty parent and "docs/" has
  // no file name, so both are refused with the same message.
  if (target.parent_path().empty() || !target.has_filename()) return client_error("文档文件路径缺少父目录");
  if (auto r = replace_file_durably(target, bytes); !r) return CoreError{std::move(r).error()};
  return {};
}

CoreResult<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return CoreError{std::move(bytes).error()};
  return std::move(bytes).value();
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  auto parsed = Timestamp::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

bool is_not_found(const CoreError& error) {
  const auto* io = error.get_if<errors::Io>();
  return io != nullptr && io->error.code == std::errc::no_such_file_or_directory;
}

}  // namespace vuru::core::api_document
