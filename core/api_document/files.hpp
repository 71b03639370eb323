#pragma once
// Document file helpers: the atomic file writer, RFC 3339 times and the SHA-256 digest.
//
// All are synchronous, share nothing and may run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/sha256.hpp"
#include "core/common/timestamp.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::api_document {

using core::sha256_hex;

// Replaces `target` with `bytes`: creates the parent chain, writes and flushes a sibling
// "<stem>.tmp-<uuid v7>", then renames it over the target in one step and flushes the directory,
// so the target always names either its old or its new content. A path without a parent fails
// with "文档文件路径缺少父目录"; every other failure is the I/O error (the target keeps its old
// content; the temporary file is removed when it can be).
CoreResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The sibling path of `target` whose extension is replaced by `extension` ("tmp-<uuid>",
// "legacy-v1"); a name without an extension gets "." and `extension` appended.
std::filesystem::path sibling_with_extension(const std::filesystem::path& target, std::string_view extension);

// The whole file, or the I/O error (kind "not found" for a missing file).
CoreResult<std::string> read_file(const std::filesystem::path& path);

std::optional<Timestamp> parse_rfc3339(std::string_view text);

// Whether an I/O error says the file does not exist.
bool is_not_found(const CoreError& error);

}  // namespace vuru::core::api_document
