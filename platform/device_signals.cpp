/*
 * Collects the machine id and four DMI values as cleaned-up text from small files below a given
 * root. Each file goes through a size-limited read and lenient decoding; DMI values are then
 * trimmed on both sides, while the machine id loses only its line end. The machine id and the DMI
 * folder are required and yield an error, but a single missing DMI value is merely left absent.
 */
#include "platform/device_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/utf8.hpp"
#include "platform/small_file.hpp"

namespace vuru::platform {
namespace {

// The bytes as UTF-8 text, each byte that starts no valid sequence replaced by U+FFFD, trailing NUL
// characters removed.
std::string decode_leniently(std::string_view bytes) {
  std::string text = replace_ill_formed_utf8_bytes(bytes);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The Unicode White_Space characters of more than one byte, in UTF-8.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character at the start (or, with at_end, the end) of text; 0 if none.
std::size_t white_space_length(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  if (is_ascii_white_space(at_end ? text.back() : text.front())) return 1;
  // Each entry begins with a UTF-8 lead byte, so a match at the end cannot start in the middle of
  // another character. Text ending in E3 80 80 loses exactly three bytes.
  for (std::string_view space : kWideWhiteSpace) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_length(text, false)) text.remove_prefix(n);
  while (std::size_t n = white_space_length(text, true)) text.remove_suffix(n);
  return text;
}

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A machine id that names no machine: empty, only white space, or systemd's first-boot marker.
bool is_unusable_machine_id(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  return trimmed.empty() || trimmed == "uninitialized";
}

// Tries both files in order and returns the first usable text. If the first holds "uninitialized"
// and the second cannot be read, the result is "uninitialized" as a success, because a blank text
// outranks a read failure.
Result<std::string, DeviceSignalError> read_machine_id(const std::filesystem::path& root) {
  const std::array<std::filesystem::path, 2> candidates = {root / "etc/machine-id",
                                                           root / "var/lib/dbus/machine-id"};
  std::optional<std::string> blank;
  std::optional<std::string> first_failure;
  for (const auto& path : candidates) {
    auto bytes = read_small_file(path, max_device_value_bytes);
    if (!bytes) {
      if (!first_failure) first_failure = os_error_text(path, bytes.error());
      continue;
    }
    std::string text = without_line_end(decode_leniently(*bytes));
    // Trimming serves only the test: " abc \n" is returned as " abc ", so surrounding spaces stay
    // part of the id.
    if (!is_unusable_machine_id(text)) return text;
    if (!blank) blank = std::move(text);
  }
  if (blank) return std::move(*blank);
  // Reaching this line means neither file returned or left a blank text, so both reads failed and
  // first_failure holds the error for etc/machine-id.
  return DeviceSignalError{DeviceSignalErrorKind::machine_id_unavailable, std::move(*first_failure)};
}

std::filesystem::path dmi_folder(const std::filesystem::path& root) { return root / "sys/class/dmi/id"; }

}  // namespace

std::optional<std::string> read_dmi_value(const std::filesystem::path& root, std::string_view name) {
  auto bytes = read_small_file(dmi_folder(root) / name, max_device_value_bytes);
  if (!bytes) return std::nullopt;
  // Kept in a named variable because the trimmed view below points into it.
  const std::string text = decode_leniently(*bytes);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<DeviceSignalSources, DeviceSignalError> read_device_signal_sources(const std::filesystem::path& root) {
  DeviceSignalSources sources;
  auto machine_id = read_machine_id(root);
  // Checked before the hardware, so when both are unavailable the caller sees
  // machine_id_unavailable.
  if (!machine_id) return std::move(machine_id).error();
  sources.machine_id = std::move(machine_id).value();

  const std::filesystem::path folder = dmi_folder(root);
  // Opened only to prove that the folder can be opened. read_dmi_value gives nothing for any
  // failure, so without this step a machine with no DMI folder would look like one whose values
  // are all blank.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DeviceSignalError{DeviceSignalErrorKind::hardware_unavailable, os_error_text(folder, errno)};
  ::close(fd);

  sources.manufacturer = read_dmi_value(root, "sys_vendor");
  sources.product_name = read_dmi_value(root, "product_name");
  sources.baseboard = read_dmi_value(root, "board_name");
  sources.bios_vendor = read_dmi_value(root, "bios_vendor");
  return sources;
}

}  // namespace vuru::platform
