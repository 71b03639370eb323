/*
 * Names, checks, walks, copies and stores the pieces of a workspace tree. Ids and slugs are turned
 * into directory names, and path text from a manifest is vetted piece by piece before it is joined
 * to an account directory. collect_files feeds fingerprint_directory, which copy_project_content
 * runs on both trees to confirm a copy. Records travel as JSON: the manifest functions share
 * write_record and read_record, while the pointer has its own pair, because it is not written
 * below a workspace root and its absence is a normal result.
 */
#include "core/content_workspace/layout.hpp"

#include "core/common/uuid_v7.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "core/common/ascii.hpp"
#include "core/common/atomic_file.hpp"
#include "core/common/hex.hpp"
#include "core/common/io_fault.hpp"
#include "core/common/openssl_ptr.hpp"
#include "core/common/text.hpp"
#include "core/content_workspace/rooted_files.hpp"
#include "core/json/pretty.hpp"
#include "core/log/log.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core::content_workspace {
namespace {

namespace fs = std::filesystem;

CoreError link_inside() { return workspace_error("CONTENT_WORKSPACE_REPARSE_POINT_REJECTED", "内容工作空间中存在符号链接"); }

// Tells `note` where a write set an entry aside, and logs it.
void note_set_aside(const fs::path& entry, const std::optional<fs::path>& aside, const SetAsideNote& note) {
  // Empty means the write moved nothing out of the way, so there is nothing to tell.
  if (!aside) return;
  log::warn("content_workspace", "内容工作空间记录的位置上不是普通文件，已移到一旁并重新写入",
            {{"path", entry.string()}, {"moved_to", aside->string()}});
  if (note) note(entry, *aside);
}

// Serialises the whole record before touching the disk, so a record that cannot be turned into
// JSON leaves the existing file as it was. The path must have both a parent and a file name:
// "a.json" and "dir/" are refused.
template <class Record>
CoreResult<void> write_record(const fs::path& root, const fs::path& path, const Record& record,
                              const SetAsideNote& note = {}) {
  if (path.parent_path().empty() || !path.has_filename()) {
    return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "内容工作空间文件缺少父目录");
  }
  auto value = json::to_value(record);
  if (!value) return CoreError{std::move(value).error()};
  VURU_TRY(aside, write_record_file_below(root, path, json::pretty_text(*value)));
  note_set_aside(path, aside, note);
  return {};
}

// Checks only that the text decodes as Record; versions and ids are left to the caller. A missing
// file is an error here, unlike in read_pointer.
template <class Record>
CoreResult<Record> read_record(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return CoreError{std::move(text).error()};
  auto record = json::from_text<Record>(*text);
  if (!record) return CoreError{std::move(record).error()};
  return std::move(record).value();
}

// The entry's own type, links not followed.
CoreResult<fs::file_status> entry_status(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return file_io_error(ec, "无法读取目录项", path);
  return status;
}

// Each ASCII byte of `text` through `map_ascii`, one "-" for every other character, and the "-" at
// either end trimmed.
template <class MapAscii>
std::string dashed(std::string_view text, MapAscii map_ascii) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    ++i;
    if (static_cast<unsigned char>(c) < 0x80) {
      out += map_ascii(c);
      continue;
    }
    // One "-" per non-ASCII character: skip its continuation bytes.
    out += '-';
    while (i < text.size() && is_utf8_continuation_byte(text[i])) ++i;
  }
  // Only the ends are trimmed; runs inside stay, so "a  b" becomes "a--b" when spaces map to "-".
  // Text that yields nothing but "-" comes back empty, and a caller that needs a name must supply
  // its own.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "";
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

// The outer digest of a fingerprint, fed incrementally.
class FingerprintDigest {
 public:
  FingerprintDigest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  // Ends the digest: the context is not initialised again, so neither update nor finish_hex may be
  // called afterwards.
  std::string finish_hex() {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), nullptr);
    return hex_lower(std::span<const std::uint8_t>(digest));
  }

 private:
  openssl::MdCtx ctx_;
};

}  // namespace

CoreError workspace_error(std::string_view code, std::string_view message) {
  return CoreError::content_workspace(std::string(code), std::string(message));
}

CoreError special_file_rejected(const fs::path& path) {
  return workspace_error("CONTENT_WORKSPACE_SPECIAL_FILE_REJECTED",
                         "内容工作空间中有不是普通文件或文件夹的项目（如命名管道、套接字或设备），无法迁移：" + path.string());
}

// Keeps "_" where directory_slug does not: "Staging_EU.1" becomes "staging_eu-1". The result is
// empty when no letter, digit or "_" is present.
std::string sanitize_environment_id(std::string_view environment_id) {
  return dashed(environment_id, [](char c) {
    if (is_ascii_alnum(c)) return ascii_lower(c);
    return c == '_' ? c : '-';
  });
}

std::string directory_slug(std::string_view slug) {
  const std::string out =
      dashed(trim_unicode_whitespace(slug), [](char c) { return is_ascii_alnum(c) ? ascii_lower(c) : '-'; });
  if (out.empty()) return "project";
  // The text is pure ASCII by now, so cutting at 64 bytes cannot split a character.
  return out.substr(0, 64);
}

// Treats the 16 bytes as one big-endian number and divides it by 36 in place until it is zero,
// collecting remainders from the lowest digit up. With only the last byte set, to 100, the first
// pass leaves 2 with remainder 28 ("s") and the second gives "2"; reversed, that is "2s".
std::string base36_id(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  auto number = id.bytes();
  std::string digits;
  auto is_zero = [&] { return std::all_of(number.begin(), number.end(), [](std::uint8_t b) { return b == 0; }); };
  while (!is_zero()) {
    unsigned remainder = 0;
    for (auto& byte : number) {
      // The remainder is at most 35, so value is at most 35 * 256 + 255 = 9215 and the quotient at
      // most 255, which fits the byte.
      const unsigned value = remainder * 256 + byte;
      byte = static_cast<std::uint8_t>(value / 36);
      remainder = value % 36;
    }
    digits += kDigits[remainder];
  }
  // The nil UUID never enters the loop, so it needs its digit here.
  if (digits.empty()) return "0";
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string account_directory_name(const Uuid& account_id) { return "u-" + base36_id(account_id); }
// The slug is appended exactly as given, so callers pass text that has already been through
// directory_slug.
std::string project_directory_name(const Uuid& project_id, std::string_view slug) {
  return "p" + base36_id(project_id) + "-" + std::string(slug);
}
std::string unbound_project_directory_name(const Uuid& project_id) { return "p" + base36_id(project_id); }

CoreResult<fs::path> app_data_root() {
  auto folder = platform::vuru_data_folder();
  if (!folder) return workspace_error("CONTENT_WORKSPACE_APP_DATA_UNAVAILABLE", "无法定位当前用户应用数据目录");
  return *folder;
}

fs::path pointer_file_path(const fs::path& app_data, std::string_view environment_id) {
  // The match is exact: "Production" takes the other branch and gives
  // "content-workspace-production.json". default_workspace_path must choose by the same test, so
  // that a pointer and its default root belong to the same environment.
  if (environment_id == kProductionEnvironment) return app_data / "content-workspace.json";
  return app_data / ("content-workspace-" + sanitize_environment_id(environment_id) + ".json");
}

fs::path default_workspace_path(const fs::path& app_data, std::string_view environment_id) {
  if (environment_id == kProductionEnvironment) return app_data / "workspace";
  return app_data / ("workspace-" + sanitize_environment_id(environment_id));
}

CoreResult<std::string> relative_path_text(const fs::path& relative) {
  std::string out;
  bool first = true;
  for (const auto& part : relative) {
    const auto name = part.string();
    if (name.empty()) continue;  // a trailing separator
    // A "." is dropped only after a real name: "a/./b" becomes "a/b", while a leading "." goes on
    // to the component check. An empty path gives an empty text, not an error.
    if (name == "." && !first) continue;
    if (part.is_absolute() || name == "/" || !is_plain_component(name)) {
      return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "Manifest 路径包含不允许的目录组成部分");
    }
    if (!out.empty()) out += '/';
    out += name;
    first = false;
  }
  return out;
}

CoreResult<fs::path> resolve_binding_path(const fs::path& account_dir, std::string_view text) {
  // Refuses rooted text and drive prefixes such as "C:" up front, in both separator styles, since
  // the split below drops empty parts and would otherwise turn "/x" into a name below the account
  // directory.
  if (is_blank(text) || text.starts_with('/') || text.starts_with('\\') ||
      (text.size() >= 2 && is_ascii_alpha(text[0]) && text[1] == ':')) {
    return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "Manifest 包含无效项目目录路径");
  }
  auto result = account_dir;
  std::size_t appended = 0;
  bool first = true;
  std::size_t start = 0;
  // start moves one past each separator, and past the end after the last part, which is what ends
  // the loop. In "docs\p1//x" the parts are "docs", "p1", an empty one that is skipped, and "x".
  while (start <= text.size()) {
    auto end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const auto part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." && !first) continue;
    first = false;
    // A control character is refused too: the system would read "..\0" as "..".
    if (!is_plain_component(part) || part.find(':') != std::string_view::npos) {
      return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "Manifest 项目路径包含不允许的目录组成部分");
    }
    result /= std::string(part);
    ++appended;
  }
  // The account directory itself is not a valid answer; at least one name must have been added to
  // it.
  if (appended == 0) return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "Manifest 项目路径不属于当前账号目录");
  return result;
}

// Nothing is normalised first, so "/w" and "/w/" differ. Callers must compare paths spelled the
// same way.
bool same_path(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }

std::string display_path(const fs::path& path) { return path.string(); }

// Neither branch checks that the path exists or folds "..": "../ws" under "/home/a" gives
// "/home/a/../ws".
CoreResult<fs::path> absolute_target_path(const fs::path& path) {
  if (path.empty()) return workspace_error("CONTENT_WORKSPACE_TARGET_INVALID", "目标工作空间目录不能为空");
  if (path.is_absolute()) return path;
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return file_io_error(ec, "无法读取当前目录", ".");
  return cwd / path;
}

CoreError file_io_error(const std::error_code& ec, std::string_view what, const fs::path& path) {
  return IoError{ec, std::string(what) + " " + path.string() + "：" + ec.message(), path.string()};
}

CoreError random_source_error(std::string_view what, const fs::path& path) {
  return IoError{random_source_failure(), std::string(what) + " " + path.string() + "：" + std::string(kRandomSourceUnavailable),
                 path.string()};
}

// Also false for a missing path and for a link whose target is missing, so false does not tell
// absence from failure.
bool can_stat(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

CoreResult<void> create_private_dirs(const fs::path& dir) {
  if (const auto ec = platform::create_private_folder(dir)) return file_io_error(ec, "无法创建目录", dir);
  return {};
}

CoreResult<void> write_file_atomically(const fs::path& root, const fs::path& target, std::string_view bytes) {
  if (target.parent_path().empty() || !target.has_filename()) {
    return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "内容工作空间文件缺少父目录");
  }
  return write_file_below(root, target, bytes);
}

// Recurses with the same root, so texts stay relative to the top of the walk however deep the
// entry lies. On failure `out` keeps the entries appended so far, and callers must discard it.
CoreResult<void> collect_files(const fs::path& root, const fs::path& dir, std::vector<FileEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return file_io_error(ec, "无法列出目录", dir);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto path = it->path();
    // The entry's own type is read, so a link to a folder is refused before the directory test
    // could lead the walk through it.
    VURU_TRY(status, entry_status(path));
    if (fs::is_symlink(status)) return link_inside();
    if (fs::is_directory(status)) {
      if (auto r = collect_files(root, path, out); !r) return r;
      continue;
    }
    // Reading a FIFO or a device would block or never end.
    if (!fs::is_regular_file(status)) return special_file_rejected(path);
    // Purely textual: below "/w/p" the file "/w/p/docs/a.md" gives "docs/a.md", while "/w/q/a"
    // gives "../q/a" and is refused.
    const auto relative = path.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
      return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "工作空间文件不属于当前根目录");
    }
    VURU_TRY(text, relative_path_text(relative));
    out.push_back(FileEntry{std::move(text), path});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished.
  // Without this check a partial listing would pass for a complete one.
  if (ec) return file_io_error(ec, "无法列出目录", dir);
  return {};
}

CoreResult<void> copy_tree(const fs::path& source, const fs::path& target) {
  return copy_directory_tree(source, target);
}

// Covers paths, sizes and contents of regular files only. Empty folders, permissions and times do
// not change the result. Each file is held in memory whole while it is hashed.
CoreResult<ContentFingerprint> fingerprint_directory(const fs::path& dir) {
  std::vector<FileEntry> files;
  if (auto r = collect_files(dir, dir, files); !r) return std::move(r).error();
  // Directory iteration order is unspecified; without sorting, two equal trees could hash
  // differently.
  std::stable_sort(files.begin(), files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });
  FingerprintDigest outer;
  ContentFingerprint fingerprint;
  for (const auto& file : files) {
    auto bytes = read_whole_file(file.full_path);
    if (!bytes) return CoreError{std::move(bytes).error()};
    const std::uint64_t size = bytes->size();
    // Tested before adding, because unsigned addition would wrap silently.
    if (fingerprint.total_bytes > UINT64_MAX - size) {
      return workspace_error("CONTENT_WORKSPACE_SIZE_OVERFLOW", "内容工作空间大小无法表示");
    }
    fingerprint.total_bytes += size;
    // Each file adds its path, a zero byte, its size in 8 bytes and a 32-byte SHA-256. A path
    // cannot contain a zero byte and the rest has fixed width, so the bytes of one file cannot be
    // read as part of the next.
    outer.update(file.relative_path);
    outer.update(std::string_view("\0", 1));
    std::array<char, 8> size_bytes{};
    // Highest byte first, whatever the machine's byte order: a size of 258 ends in 01 02.
    for (int i = 0; i < 8; ++i) size_bytes[static_cast<std::size_t>(i)] = static_cast<char>(size >> (56 - 8 * i));
    outer.update(std::string_view(size_bytes.data(), size_bytes.size()));
    std::array<unsigned char, SHA256_DIGEST_LENGTH> inner{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), inner.data());
    outer.update(std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()));
    ++fingerprint.file_count;
  }
  fingerprint.hash = outer.finish_hex();
  return fingerprint;
}

CoreResult<void> copy_project_content(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // Has to come before the copy: the cleanup below removes the whole target, which must not be a
  // tree that was already there.
  if (fs::exists(target, ec)) {
    return workspace_error("CONTENT_WORKSPACE_TARGET_CONFLICT", "目标项目内容目录已经存在");
  }
  // Gathers every failure of copying and checking into one result, so a single cleanup serves them
  // all.
  auto copied = [&]() -> CoreResult<void> {
    if (auto r = copy_tree(source, target); !r) return r;
    // The source is fingerprinted after the copy, so a file altered there once its bytes were
    // copied shows up as a mismatch.
    VURU_TRY(before, fingerprint_directory(source));
    VURU_TRY(after, fingerprint_directory(target));
    if (!(before == after)) return workspace_error("CONTENT_WORKSPACE_COPY_MISMATCH", "项目内容迁移后的文件校验失败");
    return {};
  }();
  // The outcome of the removal is dropped on purpose, so the caller gets the error that made the
  // copy fail.
  if (!copied) (void)remove_tree_below(target.parent_path(), target);
  return copied;
}

CoreResult<std::optional<WorkspacePointer>> read_pointer(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) {
    // No file means no workspace has been recorded yet, which is success with an empty value.
    // Other read errors are passed on, so an unreadable pointer is not mistaken for a first start.
    if (text.error().code == std::errc::no_such_file_or_directory) return std::optional<WorkspacePointer>{};
    return CoreError{std::move(text).error()};
  }
  auto pointer = json::from_text<WorkspacePointer>(*text);
  if (!pointer) return CoreError{std::move(pointer).error()};
  // Decoding alone is not enough: version 1, a workspace id that is not nil and a path that is not
  // blank are required before callers see the pointer.
  if (pointer->pointer_version != 1 || pointer->workspace_id.is_nil() || is_blank(pointer->current_path)) {
    return workspace_error("CONTENT_WORKSPACE_POINTER_INVALID", "内容工作空间配置记录无效");
  }
  return std::optional<WorkspacePointer>{std::move(pointer).value()};
}

CoreResult<void> write_pointer(const fs::path& path, const WorkspacePointer& pointer, const SetAsideNote& note) {
  if (path.parent_path().empty() || !path.has_filename()) {
    return workspace_error("CONTENT_WORKSPACE_PATH_INVALID", "内容工作空间文件缺少父目录");
  }
  auto value = json::to_value(pointer);
  if (!value) return CoreError{std::move(value).error()};
  // Takes no root, unlike write_record, since the pointer lies in the app-data folder.
  auto written = replace_record_file_durably(path, json::pretty_text(*value));
  if (!written) return CoreError{std::move(written).error()};
  note_set_aside(path, *written, note);
  return {};
}

CoreResult<void> write_pointer_to(const fs::path& path, const fs::path& root, const Uuid& workspace_id,
                                  const std::string& environment_id, std::optional<PendingMigration> pending_migration,
                                  const SetAsideNote& note) {
  // pointer_version is not set here and keeps the value the record type gives it; read_pointer
  // accepts only 1.
  WorkspacePointer pointer;
  pointer.workspace_id = workspace_id;
  pointer.current_path = root.string();
  pointer.environment_id = environment_id;
  pointer.updated_at = now_rfc3339();
  pointer.pending_migration = std::move(pending_migration);
  return write_pointer(path, pointer, note);
}
CoreResult<WorkspaceManifest> read_workspace_manifest(const fs::path& path) { return read_record<WorkspaceManifest>(path); }
CoreResult<void> write_workspace_manifest(const fs::path& root, const WorkspaceManifest& manifest,
                                          const SetAsideNote& note) {
  return write_record(root, root / kWorkspaceManifestName, manifest, note);
}
CoreResult<AccountManifest> read_account_manifest(const fs::path& path) { return read_record<AccountManifest>(path); }
// Ties the manifest to the account as well as decoding it, so a directory holding another user's
// manifest is refused. read_account_manifest makes neither the version nor the id check.
CoreResult<AccountManifest> read_account_manifest_checked(const fs::path& path, const Uuid& account_id) {
  VURU_TRY(manifest, read_record<AccountManifest>(path));
  if (manifest.manifest_version != 1 || manifest.user_id != account_id) {
    return workspace_error("CONTENT_WORKSPACE_ACCOUNT_MANIFEST_INVALID", "账号内容目录 Manifest 与当前账号不匹配");
  }
  return manifest;
}
CoreResult<void> write_account_manifest(const fs::path& root, const fs::path& path, const AccountManifest& manifest) {
  // No note is passed, so an entry set aside here is logged but not reported to the caller;
  // write_project_manifest does the same.
  return write_record(root, path, manifest);
}
CoreResult<ProjectManifest> read_project_manifest(const fs::path& path) { return read_record<ProjectManifest>(path); }
CoreResult<void> write_project_manifest(const fs::path& root, const fs::path& path, const ProjectManifest& manifest) {
  return write_record(root, path, manifest);
}

}  // namespace vuru::core::content_workspace
