/*
 * Describes the running system by combining os-release fields, the kernel's uname answer and the
 * architecture chosen at compile time. The os-release text is read from the first file that works,
 * parsed into a map, and queried through a lookup that treats missing and blank fields alike,
 * which drives the fallbacks between fields. Only an unreadable os-release is an error; a failed
 * uname just leaves its parts empty. The suggested device name is separate and comes from
 * computer_name().
 */
#include "platform/os_info.hpp"

#include <sys/utsname.h>

#include <map>
#include <utility>

#include "platform/data_folder.hpp"
#include "platform/small_file.hpp"

namespace vuru::platform {
namespace {

bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns a view into the argument, so the text behind it must stay alive.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// The file's text, or the failure in words. Only regular files are read.
Result<std::string, OsInfoError> read_text_file(const std::filesystem::path& path) {
  auto text = read_small_file(path, max_os_release_bytes);
  if (!text) return OsInfoError{os_error_text(path, text.error())};
  return std::move(text).value();
}

// Lower-case letters are not accepted, so parse_os_release skips a line such as name=x.
bool is_key_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// One os-release value: shell-style, either in double quotes (where \ escapes $ " \ and `), in
// single quotes, or bare.
std::string unquote(std::string_view raw) {
  if (raw.empty()) return {};
  if (raw.front() == '\'') {
    raw.remove_prefix(1);
    // Nothing is escaped in single quotes. Text after the closing quote is dropped, and without a
    // closing quote find gives npos and the rest of the value is kept.
    return std::string(raw.substr(0, raw.find('\'')));
  }
  if (raw.front() != '"') return std::string(raw);
  std::string value;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') break;
    // A backslash is dropped only before one of the four escapable characters. "A \"B\" \n"
    // becomes A "B" \n, with the last backslash and the n both kept.
    if (c == '\\' && i + 1 < raw.size()) {
      const char next = raw[i + 1];
      if (next == '$' || next == '"' || next == '\\' || next == '`') {
        value += next;
        ++i;
        continue;
      }
    }
    value += c;
  }
  return value;
}

// The KEY=value assignments of an os-release text; comments, blank lines and malformed lines are
// skipped, and a later assignment replaces an earlier one.
std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text) {
  // The transparent comparator lets field() look up a string_view without building a string.
  std::map<std::string, std::string, std::less<>> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim_ascii(text.substr(0, end));
    // Always consumes the line just taken, or all the remaining text when no newline is left, so
    // the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    // Splits at the first equals sign, so later ones belong to the value. A space before the sign
    // becomes part of the key and makes the line malformed.
    if (equals == 0 || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    bool is_key = true;
    for (char c : key) is_key = is_key && is_key_character(c);
    if (!is_key) continue;
    fields.insert_or_assign(std::string(key), unquote(line.substr(equals + 1)));
  }
  return fields;
}

// A missing key and a blank value both give an empty string, so callers need a single test before
// falling back.
std::string field(const std::map<std::string, std::string, std::less<>>& fields, std::string_view key) {
  auto found = fields.find(key);
  return found == fields.end() ? std::string() : std::string(trim_ascii(found->second));
}

}  // namespace

// Each branch returns a string literal, so the view stays valid for the whole run.
std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  return "unknown";
#endif
}

std::string architecture_name(std::string_view uname_machine) {
  if (uname_machine == "x86_64" || uname_machine == "amd64") return "x86_64";
  // Covers i386 to i686: four characters, a leading "i" and "86" from the third character on.
  if (uname_machine.size() == 4 && uname_machine.front() == 'i' && uname_machine.substr(2) == "86") return "x86";
  if (uname_machine == "aarch64" || uname_machine == "arm64") return "aarch64";
  // Must follow the arm64 test, since "arm64" also starts with "arm".
  if (uname_machine.starts_with("arm")) return "arm";
  // Both byte orders share one name, matching what build_architecture() gives for __powerpc64__.
  if (uname_machine == "ppc64" || uname_machine == "ppc64le") return "powerpc64";
  return std::string(uname_machine);
}

Result<OsInfo, OsInfoError> read_os_info(const std::filesystem::path& root) {
  // os-release's own rule: the file in /etc wins, the one in /usr/lib is the vendor's default.
  auto text = read_text_file(root / "etc/os-release");
  // Any read failure leads to the fallback, but an empty etc/os-release counts as read. When both
  // fail, the error reported is the one for etc/os-release.
  if (!text) {
    auto fallback = read_text_file(root / "usr/lib/os-release");
    if (!fallback) return std::move(text).error();
    text = std::move(fallback);
  }
  const auto fields = parse_os_release(*text);

  OsInfo info;
  utsname system{};
  if (::uname(&system) == 0) {
    info.kernel_release = system.release;
    info.machine = architecture_name(system.machine);
  }
  info.family = field(fields, "NAME");
  if (info.family.empty()) info.family = os_family_name;
  std::string release = field(fields, "VERSION");
  if (release.empty()) release = field(fields, "VERSION_ID");
  info.version = release;
  if (!info.kernel_release.empty()) {
    // VERSION "12 (bookworm)" with release 6.1.0-18-amd64 gives "12 (bookworm) · Kernel
    // 6.1.0-18-amd64". Without a version the text starts at "Kernel".
    if (!info.version.empty()) info.version += " \u00B7 ";
    info.version += "Kernel " + info.kernel_release;
  }
  info.architecture = build_architecture();
  info.pretty_name = field(fields, "PRETTY_NAME");
  // Relies on the family having been settled above, so the pretty name is never empty.
  if (info.pretty_name.empty()) info.pretty_name = info.family;
  return info;
}

std::optional<std::string> default_device_name() {
  auto name = computer_name();
  if (!name) return std::nullopt;
  const std::string_view trimmed = trim_ascii(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace vuru::platform
