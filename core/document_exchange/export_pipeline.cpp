/*
 * Renders a workspace as OpenAPI JSON or YAML, Markdown or normalized JSON and stores the text as
 * a file. export_workspace renders first, then checks the size and the target, and only then
 * writes, so a refused export leaves the target as it was. write_export_file fills a temporary
 * file and renames it into place, moving an existing file aside until that has worked. Numbers
 * that keep their source digits pass through the OpenAPI document as strings that begin with a
 * random marker, and the JSON functions here turn them back into bare digits.
 */
#include "core/document_exchange/export_pipeline.hpp"
#include "core/common/uuid.hpp"
#include "core/document_exchange/number_texts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/common/atomic_file.hpp"
#include "core/common/outside_writes.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/markdown.hpp"
#include "core/document_exchange/openapi_export.hpp"
#include "core/document_exchange/values.hpp"
#include "core/document_exchange/yaml_writer.hpp"
#include "core/json/json.hpp"
#include "core/json/pretty.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"

namespace vuru::core::document_exchange {
namespace {

// Guards the hook below, which can be set on one thread while another is exporting.
std::mutex g_hook_mutex;
std::function<bool()> g_rename_hook;

// The error number is a parameter because callers run ::close or ::unlink before they get here,
// and those may change errno.
CoreError os_error(int error_number, std::string_view what, const std::filesystem::path& path) {
  return CoreError(IoError{std::error_code(error_number, std::generic_category()),
                           std::string(what) + " " + path.string() + ": " + std::generic_category().message(error_number),
                           path.string()});
}

// Without a hook the rename is allowed. The hook runs with the mutex held, so it must not call
// set_export_rename_hook_for_test, which locks the same mutex.
bool final_rename_allowed() {
  std::lock_guard lock(g_hook_mutex);
  return !g_rename_hook || g_rename_hook();
}

// Creates the file (it must not exist yet), writes and flushes it. The file is the decrypted text
// of the user's document: it is the owner's alone, as every file the client writes.
CoreResult<void> write_and_sync(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the call fail if the name is taken, so no existing file is overwritten. O_CLOEXEC
  // keeps the descriptor out of programs the process starts meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return os_error(errno, "创建导出临时文件失败", path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // One call may take only part of the bytes: if 4096 of 10000 are written, the next round
    // starts at offset 4096. An interruption by a signal is simply retried.
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return os_error(error, "写入导出临时文件失败", path);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the caller renames the file; otherwise a power loss
  // could leave the final name on incomplete content.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return os_error(error, "写入导出临时文件失败", path);
  }
  // Closing can still report a write error, so its result decides success as well.
  if (::close(fd) != 0) return os_error(errno, "写入导出临时文件失败", path);
  return {};
}

bool accepts_extension(DocumentExportFormat format, std::string_view extension) {
  switch (format) {
    case DocumentExportFormat::open_api31_json:
    case DocumentExportFormat::normalized_json: return extension == "json";
    case DocumentExportFormat::open_api31_yaml: return extension == "yaml" || extension == "yml";
    case DocumentExportFormat::markdown: return extension == "md" || extension == "markdown";
  }
  return false;
}

}  // namespace

std::string_view to_string(DocumentExportFormat format) noexcept {
  switch (format) {
    case DocumentExportFormat::open_api31_json: return "open_api31_json";
    case DocumentExportFormat::open_api31_yaml: return "open_api31_yaml";
    case DocumentExportFormat::markdown: return "markdown";
    case DocumentExportFormat::normalized_json: return "normalized_json";
  }
  return "open_api31_json";
}

CoreResult<DocumentExportFormat> export_format_from_value(const boost::json::value* value) {
  static constexpr std::array kFormats = {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml,
                                          DocumentExportFormat::markdown, DocumentExportFormat::normalized_json};
  return variant_from_value(value, kFormats);
}

// The members are written by hand in a fixed order; the two strings go through the JSON writer so
// that quotes and control characters in a path are escaped.
std::string DocumentExportResult::to_json_text() const {
  std::string out = "{\"format\":";
  json::append_json_string(out, to_string(format));
  out += ",\"output_path\":";
  json::append_json_string(out, output_path);
  out += ",\"output_bytes\":" + std::to_string(output_bytes);
  out += ",\"operation_count\":" + std::to_string(operation_count);
  out += ",\"schema_count\":" + std::to_string(schema_count);
  out += "}";
  return out;
}

namespace {

// A text no stored string begins with, for the numbers an OpenAPI export writes with their
// source's digits (number_texts.hpp); empty, and no digits kept, when no random text can be drawn.
std::string number_marker() {
  // A NUL, the random id and a colon. render_export and openapi_json_bytes draw a new marker for
  // each document.
  const auto nonce = Uuid::v4();
  return nonce ? std::string(1, '\0') + nonce->to_string() + ":" : std::string();
}

}  // namespace

CoreResult<std::string> render_export(const boost::json::value& workspace, DocumentExportFormat format) {
  switch (format) {
    case DocumentExportFormat::open_api31_json: {
      // The builder and the writer must be given the same marker, or the numbers would come out as
      // quoted strings with the marker in them.
      const std::string marker = number_marker();
      VURU_TRY(document, build_openapi_document(workspace, marker));
      return json::pretty_text(document, [&marker](std::string& out, const boost::json::value& scalar) {
        // An empty view means that the scalar is no marked number, and it is then written as
        // usual. A marked one is appended without quotes, so 1.50 keeps its last zero.
        if (const auto digits = scalar.is_string() ? marked_number_text(scalar.get_string(), marker) : std::string_view();
            !digits.empty()) {
          out += digits;
          return;
        }
        json::Writer(out).any(scalar);
      });
    }
    case DocumentExportFormat::open_api31_yaml: {
      const std::string marker = number_marker();
      VURU_TRY(document, build_openapi_document(workspace, marker));
      auto text = yaml_text(document, marker);
      if (!text) return document_error("DOCUMENT_EXPORT_YAML_FAILED", "生成 OpenAPI YAML 失败：" + text.error().message);
      return std::move(*text);
    }
    case DocumentExportFormat::markdown: return render_markdown(workspace);
    case DocumentExportFormat::normalized_json: return json::pretty_text(workspace);
  }
  // Reached only by a value outside the enumerators; export_workspace refuses the empty text.
  return std::string();
}

CoreResult<std::filesystem::path> check_export_path(std::string_view path, DocumentExportFormat format) {
  if (path.empty() || path[0] != '/') return document_error("DOCUMENT_EXPORT_PATH_INVALID", "导出文件路径无效");
  const std::filesystem::path target{std::string(path)};
  struct stat info {};
  // A target that does not exist yet is fine. For one that does, lstat looks at the entry itself,
  // because stat follows a link and would never report S_ISLNK.
  if (::stat(target.c_str(), &info) == 0) {
    if (::lstat(target.c_str(), &info) != 0) return os_error(errno, "读取导出目标信息失败", target);
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
      return document_error("DOCUMENT_EXPORT_TARGET_INVALID", "导出目标不是可覆盖的普通文件");
    }
  }
  const auto parent = target.parent_path();
  // Catches "/", whose parent is itself, and a path ending in a slash, such as "/tmp/", which has
  // no file name.
  if (parent.empty() || target.filename().empty() || parent == target) {
    return document_error("DOCUMENT_EXPORT_PATH_INVALID", "导出文件缺少父目录");
  }
  // stat follows links, so a parent that is a link to a directory is accepted.
  if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return document_error("DOCUMENT_EXPORT_PARENT_MISSING", "导出目标目录不存在");
  }
  if (!accepts_extension(format, path_extension(path))) {
    return document_error("DOCUMENT_EXPORT_EXTENSION_INVALID", "导出文件扩展名与所选格式不一致");
  }
  return target;
}

CoreResult<void> write_export_file(const std::filesystem::path& path, std::string_view bytes,
                                   const std::filesystem::path& notes_folder) {
  const auto drawn = new_uuid_v7();
  if (!drawn) {
    return CoreError(IoError{std::make_error_code(std::errc::io_error),
                             "创建导出临时文件失败 " + path.string() + ": " + std::string(kRandomSourceUnavailable), path.string()});
  }
  // The temporary file, the backup and the note all get this one id.
  const auto id = drawn->to_string();
  const auto temporary = outside_write_temporary(path, id);
  // Noted before the first byte lands in the user's folder, so that a kill leaves nothing there
  // past the next start; removed when this returns. An export goes on without the note.
  auto note = OutsideWriteNote::create(notes_folder, path, id);
  if (!note) {
    log::warn(log::kCoreTarget, "无法记录导出临时文件，中断时可能残留", {{"path", temporary.string()},
                                                                       {"error", note.error().text()}});
  }
  if (auto r = write_and_sync(temporary, bytes); !r) {
    ::unlink(temporary.c_str());
    return r;
  }
  struct stat info {};
  // With nothing at the target, a single rename finishes the export and no backup is needed.
  if (::stat(path.c_str(), &info) != 0) {
    if (!final_rename_allowed() || ::rename(temporary.c_str(), path.c_str()) != 0) {
      const int error = errno == 0 ? EIO : errno;
      ::unlink(temporary.c_str());
      return os_error(error, "重命名导出文件失败", path);
    }
    return {};
  }
  // From this rename until the next one succeeds, no file stands under the target's name. The
  // backup is what a failure puts back, so it is deleted only once the new file is in place.
  const auto backup = outside_write_backup(path, id);
  if (::rename(path.c_str(), backup.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return os_error(error, "备份已有导出文件失败", path);
  }
  // A hook that refuses need not set errno. Clearing it first lets such a refusal be reported as
  // EIO and not as a leftover number from an earlier call.
  errno = 0;
  if (!final_rename_allowed() || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved before the clean-up calls, which may overwrite errno.
    const int error = errno == 0 ? EIO : errno;
    ::rename(backup.c_str(), path.c_str());
    ::unlink(temporary.c_str());
    return os_error(error, "重命名导出文件失败", path);
  }
  ::unlink(backup.c_str());
  return {};
}

// Paths here have no Windows prefixes: the display form is the path itself.
std::string display_path(const std::filesystem::path& path) { return path.string(); }

// Unlike render_export, this gives compact JSON: it writes the whole document with the markers in
// it and then replaces them in the text.
CoreResult<std::string> openapi_json_bytes(const boost::json::value& workspace) {
  const std::string marker = number_marker();
  VURU_TRY(document, build_openapi_document(workspace, marker));
  std::string out;
  json::Writer writer(out);
  writer.any(document);
  // Has to come before `substr(1)`, which throws on an empty string.
  if (marker.empty()) return out;
  // Each marked number, a string the writer began with the marker's escaped NUL, becomes its digits.
  const std::string opening = "\"\\u0000" + marker.substr(1);
  std::size_t at = 0;
  while ((at = out.find(opening, at)) != std::string::npos) {
    const std::size_t digits = at + opening.size();
    const std::size_t close = out.find('"', digits);
    if (close == std::string::npos) break;
    out.replace(at, close + 1 - at, out.substr(digits, close - digits));
  }
  return out;
}

CoreResult<DocumentExportResult> export_workspace(const boost::json::value& workspace, std::string_view path,
                                                  DocumentExportFormat format,
                                                  const std::filesystem::path& notes_folder) {
  const auto counts = count_document_lists(workspace);
  VURU_TRY(bytes, render_export(workspace, format));
  // Measured on the rendered text before the path is looked at, so an export that is too large
  // never reaches the disk.
  if (bytes.empty() || bytes.size() > kMaxExportBytes) {
    return document_error("DOCUMENT_EXPORT_SIZE_INVALID", "导出文件为空或超过 64 MiB");
  }
  VURU_TRY(target, check_export_path(path, format));
  if (auto r = write_export_file(target, bytes, notes_folder); !r) return std::move(r).error();
  DocumentExportResult result;
  result.format = format;
  result.output_path = display_path(target);
  result.output_bytes = bytes.size();
  result.operation_count = counts.operations;
  result.schema_count = counts.schemas;
  return result;
}

// The hook stays in force for the whole process until it is replaced; an empty function removes
// it.
void set_export_rename_hook_for_test(std::function<bool()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_rename_hook = std::move(hook);
}

}  // namespace vuru::core::document_exchange
