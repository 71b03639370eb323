/*
 * Checks how the stable device signal is built, from raw hardware values to the validated record.
 * Values are normalised, placeholders are dropped, and what remains is hashed into a base64url
 * digest that is sent with a version and an architecture. Most tests feed values straight to
 * stable_signal_from_sources through machine() and compare digests. The collection test puts files
 * below a TempRoot instead and expects the same digest as for the equivalent values, which ties
 * the file reader to the hashing.
 */
#include "core/device_stability/stable_signal.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>

#include "core/common/base64.hpp"
#include "platform/os_info.hpp"

namespace vuru::core::device_stability {
namespace {

// Arguments follow the member order of DeviceSignalSources, which is filled by position: machine
// id, manufacturer, product, board, BIOS vendor. A value left out is nullopt, meaning the machine
// does not report it.
platform::DeviceSignalSources machine(std::string machine_id, std::optional<std::string> manufacturer,
                                      std::optional<std::string> product = std::nullopt,
                                      std::optional<std::string> board = std::nullopt,
                                      std::optional<std::string> bios = std::nullopt) {
  return {std::move(machine_id), std::move(manufacturer), std::move(product), std::move(board), std::move(bios)};
}

// A failure is recorded and gives an empty string, so the caller goes on to its comparison without
// reading a missing signal.
std::string digest_of(const platform::DeviceSignalSources& sources) {
  auto signal = stable_signal_from_sources(sources);
  EXPECT_TRUE(signal) << (signal ? "" : signal.error().display());
  return signal ? signal->stable_device_signal : std::string();
}

TEST(StableSignalValues, NormalisationAndPlaceholders) {
  // Tabs, newlines and the ideographic space U+3000 count as white space: the ends are trimmed and
  // each inner run becomes one space.
  EXPECT_EQ(normalize_value("  Dell\tInc.\u3000 \n X "), "dell inc. x");
  EXPECT_EQ(normalize_value("ÄBC"), "Äbc") << "only ASCII letters change case";
  for (std::string_view placeholder : {"", "   ", "N/A", "None", "UNKNOWN", "Default String", "  system   PRODUCT name ",
                                       "To Be Filled By O.E.M."}) {
    EXPECT_TRUE(is_placeholder_value(placeholder)) << placeholder;
  }
  // Only a whole value matches a placeholder; one that merely begins like a placeholder is kept.
  for (std::string_view real : {"System Product", "ASUSTeK", "n/a/b"}) EXPECT_FALSE(is_placeholder_value(real)) << real;
}

// The digest is SHA-256 over the domain label, 0x00 and the records; computed here by hand.
TEST(StableSignalDigest, LayoutIsLabelThenRecordsOfUsableValues) {
  // The product is a placeholder and the board is absent, so neither gets a record below. The
  // machine id and the vendors go in normalised: lower case, with the double space reduced to one.
  const auto sources = machine("3D1219C7C4C5404AAA1F6D2A48ADFDA4", "LENOVO", "none", std::nullopt, "Phoenix  Ltd");
  // The zero byte is added as a char, because a string literal holding only a zero byte would
  // append nothing.
  std::string input = std::string(kDomainLabel) + '\0';
  auto add = [&](std::string_view label, std::string_view value) {
    // A record is label, 0x00, value, 0xFF. The byte 0xFF never occurs in UTF-8 text, so a value
    // cannot run into the next record.
    input += std::string(label) + '\0' + std::string(value) + '\xFF';
  };
  add("machine_guid", "3d1219c7c4c5404aaa1f6d2a48adfda4");
  add("manufacturer", "lenovo");
  add("bios_vendor", "phoenix ltd");
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());

  auto signal = stable_signal_from_sources(sources);
  ASSERT_TRUE(signal) << signal.error().display();
  EXPECT_EQ(signal->stable_device_signal, base64url_encode(digest));
  EXPECT_EQ(signal->signal_version, 1);
  EXPECT_EQ(signal->architecture, std::string(platform::build_architecture()));
  EXPECT_TRUE(signal->validate());
  EXPECT_EQ(json::to_text(*signal).value(), R"({"stable_device_signal":")" + signal->stable_device_signal +
                                                R"(","signal_version":1,"architecture":")" +
                                                std::string(platform::build_architecture()) + R"("})");
}

TEST(StableSignalDigest, CosmeticDifferencesKeepItRealOnesChangeIt) {
  const std::string base = digest_of(machine("abc", "Dell Inc.", "XPS 13"));
  EXPECT_EQ(digest_of(machine(" ABC ", "  DELL   inc. ", "xps\t13")), base);
  EXPECT_EQ(digest_of(machine("abc", "Dell Inc.", "XPS 13", "To be filled by O.E.M.")), base)
      << "a placeholder counts as missing";
  EXPECT_NE(digest_of(machine("abc", "Dell Inc.", "XPS 13", "0X8DXD")), base);
  EXPECT_NE(digest_of(machine("abc", "Dell Inc.")), base);
  EXPECT_NE(digest_of(machine("abd", "Dell Inc.", "XPS 13")), base);
  // The two names differ only in the case of a non-ASCII letter, which normalisation leaves alone,
  // so the digests differ.
  EXPECT_NE(digest_of(machine("abc", "Dëll Inc.", "XPS 13")), digest_of(machine("abc", "DËll Inc.", "XPS 13")));
  // The same value under another label is another machine.
  EXPECT_NE(digest_of(machine("abc", std::nullopt, "Dell Inc.", "XPS 13")), base);
}

TEST(StableSignalDigest, NeedsAMachineIdAndOneRealHardwareValue) {
  // In turn: a blank machine id beside a real manufacturer, four placeholders that normalise to
  // the same text, and no hardware value at all. They share one error.
  for (const auto& sources : {machine("   ", "Dell Inc."),
                              machine("abc", "To be filled by O.E.M.", " TO BE FILLED BY O.E.M. ", "to be filled by o.e.m.",
                                      "To  Be Filled By O.E.M."),
                              machine("abc", std::nullopt)}) {
    auto signal = stable_signal_from_sources(sources);
    ASSERT_FALSE(signal);
    EXPECT_EQ(signal.error().display(), std::string(kSignalErrorPrefix) + std::string(kNotEnoughSignals));
  }
}

// Owns a fresh folder that plays the filesystem root for one test and deletes it with its contents
// at the end.
class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vuru-signal-XXXXXX").string();
    // ASSERT macros return from the function and cannot be used in a constructor, so the failure
    // is only recorded here.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempRoot() { std::filesystem::remove_all(path_); }
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << text;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(StableSignalCollection, ReadsMachineIdAndDmiBelowTheRoot) {
  TempRoot root;
  // The root is still empty, and the missing machine id is reported before the missing hardware
  // folder.
  auto no_machine_id = collect_stable_device_signal(root.path());
  ASSERT_FALSE(no_machine_id);
  EXPECT_TRUE(no_machine_id.error().display().starts_with(std::string(kSignalErrorPrefix) + std::string(kMachineIdUnavailable)));

  // Like this VM: a machine id but no DMI folder.
  root.write("etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  auto no_dmi = collect_stable_device_signal(root.path());
  ASSERT_FALSE(no_dmi);
  EXPECT_TRUE(no_dmi.error().display().starts_with(std::string(kSignalErrorPrefix) + std::string(kHardwareUnavailable)))
      << no_dmi.error().display();

  root.write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
  root.write("sys/class/dmi/id/product_name", "Default string\n");
  root.write("sys/class/dmi/id/bios_vendor", "Phoenix  Ltd\n");
  auto signal = collect_stable_device_signal(root.path());
  ASSERT_TRUE(signal) << signal.error().display();
  // The product "Default string" is a placeholder, so it equals a missing one, and the double
  // space in the BIOS vendor makes no difference.
  EXPECT_EQ(signal->stable_device_signal,
            digest_of(machine("3d1219c7c4c5404aaa1f6d2a48adfda4", "LENOVO", std::nullopt, std::nullopt, "Phoenix Ltd")));
}

TEST(StableSignalValidation, ChecksInOrder) {
  // A SHA-256 digest has 32 bytes, which is 43 characters of base64url without padding.
  const std::string good(43, 'A');
  struct Case {
    StableDeviceSignal signal;
    std::optional<std::string_view> message;
  };
  // The row with three wrong fields gets the version message, so the version is checked first. 42
  // characters plus "=" have the right length, so there it is the padding character that is
  // refused. The architecture may be absent, but if present it needs 1 to 32 characters without a
  // space.
  const std::vector<Case> cases = {
      {{good, 1, "x86_64"}, std::nullopt},
      {{good, 1, std::nullopt}, std::nullopt},
      {{good, 1, std::string(32, 'a')}, std::nullopt},
      {{"bad", 0, "bad arch"}, kVersionInvalid},
      {{std::string(42, 'A'), 1, "x86_64"}, kDigestInvalid},
      {{std::string(42, 'A') + "=", 1, "x86_64"}, kDigestInvalid},
      {{good, 1, ""}, kArchitectureInvalid},
      {{good, 1, std::string(33, 'a')}, kArchitectureInvalid},
      {{good, 1, "x86 64"}, kArchitectureInvalid},
  };
  for (const auto& c : cases) {
    auto valid = c.signal.validate();
    if (!c.message) {
      EXPECT_TRUE(valid) << c.signal.stable_device_signal;
      continue;
    }
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().get_if<errors::InvalidConfig>()->message, *c.message);
  }
}

}  // namespace
}  // namespace vuru::core::device_stability
