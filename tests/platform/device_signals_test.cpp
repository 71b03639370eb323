/*
 * Checks which device values are read from a system's files, using small fake roots laid out in
 * temporary folders. The machine id comes from the first usable of two files, and without one the
 * whole read fails. The hardware values come from separate files in the DMI folder: the folder
 * must exist, but a single file that cannot be used just leaves its value empty. The tables vary
 * one kind of file at a time and supply what the rest of the read needs.
 */
#include "platform/device_signals.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/platform/platform_test_support.hpp"

namespace vuru::platform {
namespace {

// These paths have no leading slash because they are placed below the fake root.
constexpr const char* kEtcMachineId = "etc/machine-id";
constexpr const char* kDbusMachineId = "var/lib/dbus/machine-id";
constexpr const char* kDmi = "sys/class/dmi/id";

// What a fake root holds at one machine-id path.
struct FileState {
  // The kind defaults to missing, so an empty initialiser stands for a path where nothing is laid
  // out.
  enum Kind { missing, text, folder } kind = missing;
  std::string bytes;
};

FileState missing() { return {}; }
FileState text(std::string bytes) { return {FileState::text, std::move(bytes)}; }
FileState folder() { return {FileState::folder, {}}; }

// A missing state matches neither test and creates nothing.
void lay_out(const test::TempFolder& root, const std::string& relative, const FileState& state) {
  if (state.kind == FileState::text) root.write(relative, state.bytes);
  if (state.kind == FileState::folder) root.make_folder(relative);
}

TEST(DeviceSignalSources, ReadsTheMachineIdAndTheFourHardwareValues) {
  test::TempFolder root;
  // The padding on these lines is part of the check: the machine id loses its line end, and the
  // hardware values lose spaces and tabs on both sides.
  root.write(kEtcMachineId, "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  root.write(std::string(kDmi) + "/sys_vendor", "  ASUSTeK COMPUTER INC.  \n");
  root.write(std::string(kDmi) + "/product_name", "System Product Name\n");
  root.write(std::string(kDmi) + "/board_name", "\tPRIME B450M-A\n");
  root.write(std::string(kDmi) + "/bios_vendor", "American Megatrends Inc.\n");
  root.write(std::string(kDmi) + "/product_uuid", "4c4c4544-0000-0000-0000-000000000000\n");

  auto sources = read_device_signal_sources(root.path());
  ASSERT_TRUE(sources) << sources.error().text();
  EXPECT_EQ(sources->machine_id, "3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_EQ(sources->manufacturer, "ASUSTeK COMPUTER INC.");
  // Placeholders are passed on as they are; telling them apart is the signal's business.
  EXPECT_EQ(sources->product_name, "System Product Name");
  EXPECT_EQ(sources->baseboard, "PRIME B450M-A");
  EXPECT_EQ(sources->bios_vendor, "American Megatrends Inc.");
}

// When expected holds nothing, the read must fail and error_fragment must appear in its text.
// Otherwise the fragment is not looked at.
struct MachineIdCase {
  std::string description;
  FileState etc;
  FileState dbus;
  std::optional<std::string> expected;  // nothing: the read fails
  std::string error_fragment;
};

TEST(DeviceSignalSources, TakesTheFirstUsableMachineIdFile) {
  // A missing, blank or "uninitialized" first file, or a folder in its place, passes the choice to
  // the second. Only the line end is cut, so " AbC d" keeps its leading space. With both blank the
  // first file's two spaces are returned and not the second's empty text. With a folder and a
  // missing file the error is 21, "is a directory" on Linux, so the first path's failure is the
  // one reported.
  const std::vector<MachineIdCase> cases = {
      {"both present", text("aaaa\n"), text("bbbb\n"), "aaaa", ""},
      {"etc missing", missing(), text("bbbb\n"), "bbbb", ""},
      {"etc a folder", folder(), text("bbbb"), "bbbb", ""},
      {"etc empty", text(""), text("bbbb\n"), "bbbb", ""},
      {"etc blank", text(" \t\n"), text("bbbb\n"), "bbbb", ""},
      {"etc not initialised yet", text("uninitialized\n"), text("bbbb\n"), "bbbb", ""},
      {"inner spaces and case kept", text(" AbC d\r\n"), missing(), " AbC d", ""},
      {"both blank: blank, not an error", text("  \n"), text("\n"), "  ", ""},
      {"both missing", missing(), missing(), std::nullopt, "etc/machine-id: No such file or directory (os error 2)"},
      {"etc a folder, dbus missing", folder(), missing(), std::nullopt, "(os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    test::TempFolder root;
    lay_out(root, kEtcMachineId, c.etc);
    lay_out(root, kDbusMachineId, c.dbus);
    // Without this folder the read would fail for the hardware values, even with a good machine
    // id.
    root.make_folder(kDmi);
    auto sources = read_device_signal_sources(root.path());
    if (c.expected) {
      ASSERT_TRUE(sources) << sources.error().text();
      EXPECT_EQ(sources->machine_id, *c.expected);
    } else {
      ASSERT_FALSE(sources);
      EXPECT_EQ(sources.error().kind, DeviceSignalErrorKind::machine_id_unavailable);
      EXPECT_NE(sources.error().text().find(c.error_fragment), std::string::npos) << sources.error().text();
    }
  }
}

TEST(DeviceSignalSources, HardwareValuesThatCannotBeUsedAreAbsent) {
  struct Case {
    std::string description;
    FileState file;
    std::optional<std::string> expected;
  };
  // The two Unicode spaces are U+3000 and U+00A0. The byte FF is replaced by U+FFFD, written EF BF
  // BD, and does not spoil the value. A file one byte over the limit gives no value at all, not a
  // shortened one. Some literals are split because a following B or d would be read as part of the
  // hex escape.
  const std::vector<Case> cases = {
      {"missing", missing(), std::nullopt},
      {"a folder in the file's place (unreadable)", folder(), std::nullopt},
      {"blank", text("   \n"), std::nullopt},
      {"only Unicode spaces", text("\xE3\x80\x80\xC2\xA0\n"), std::nullopt},
      {"Unicode spaces around", text("\xE3\x80\x80" "Board\xC2\xA0\n"), "Board"},
      {"trailing NUL characters", text(std::string("Vendor\0\0", 8)), "Vendor"},
      {"invalid UTF-8 replaced", text("Ven\xFF" "dor\n"), "Ven\xEF\xBF\xBD" "dor"},
      {"longer than the read limit", text(std::string(max_device_value_bytes + 1, 'x')), std::nullopt},
      {"at the read limit", text(std::string(max_device_value_bytes, 'x')), std::string(max_device_value_bytes, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    test::TempFolder root;
    // A good machine id is always present, so the outcome depends on the board file alone.
    root.write(kEtcMachineId, "aaaa\n");
    root.make_folder(kDmi);
    lay_out(root, std::string(kDmi) + "/board_name", c.file);
    auto sources = read_device_signal_sources(root.path());
    ASSERT_TRUE(sources) << sources.error().text();
    EXPECT_EQ(sources->baseboard, c.expected);
    // Reading the one value directly must agree with the full read. The next line shows that a
    // missing vendor file affects nothing but its own value.
    EXPECT_EQ(read_dmi_value(root.path(), "board_name"), c.expected);
    EXPECT_EQ(sources->manufacturer, std::nullopt);
  }
}

TEST(DeviceSignalSources, AMissingDmiFolderFailsAfterTheMachineIdCheck) {
  test::TempFolder root;
  // Both sources are missing here, and the error names the machine id, so that check comes first.
  // Once the id is written, the missing DMI folder becomes the reported cause.
  auto without_anything = read_device_signal_sources(root.path());
  ASSERT_FALSE(without_anything);
  EXPECT_EQ(without_anything.error().kind, DeviceSignalErrorKind::machine_id_unavailable);

  root.write(kEtcMachineId, "aaaa\n");
  auto without_dmi = read_device_signal_sources(root.path());
  ASSERT_FALSE(without_dmi);
  EXPECT_EQ(without_dmi.error().kind, DeviceSignalErrorKind::hardware_unavailable);
  EXPECT_NE(without_dmi.error().text().find("sys/class/dmi/id"), std::string::npos) << without_dmi.error().text();

  // An empty DMI folder is readable: the values are just absent.
  root.make_folder(kDmi);
  auto empty_dmi = read_device_signal_sources(root.path());
  ASSERT_TRUE(empty_dmi) << empty_dmi.error().text();
  EXPECT_FALSE(empty_dmi->manufacturer || empty_dmi->product_name || empty_dmi->baseboard || empty_dmi->bios_vendor);
}

}  // namespace
}  // namespace vuru::platform
