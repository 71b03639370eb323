#pragma once
// The update host of the fake service: the release manifest at /vuru/latest.json and the package
// at /vuru/packages/<name>, both on the fake's listeners, plus a minisign key made with the
// minisign program for the packages the tests sign.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

inline constexpr std::string_view kFakeManifestPath = "/vuru/latest.json";
inline constexpr std::string_view kFakePackagePath = "/vuru/packages/vexlin-vuru";

// A minisign key pair in `folder`, made without a password by the minisign program. Absent when
// the program is not installed.
class MinisignKeyPair {
 public:
  static std::optional<MinisignKeyPair> generate(const std::filesystem::path& folder);

  // Base64 of the public key file, the form the updater is configured with.
  std::string public_key_b64() const;
  // Base64 of the .sig text over `data`; `legacy` signs the data itself instead of its hash.
  std::string sign_b64(std::string_view data, bool legacy = false,
                       std::string_view trusted_comment = "vexlin vuru test release") const;

 private:
  std::filesystem::path folder_;
};

// A manifest offering `version` with the package on `listener` (an empty `platform_key` puts url
// and signature at the top level).
std::string fake_manifest_json(std::string_view version, const FakeListener& listener, std::string_view signature_b64,
                               std::string_view platform_key, std::optional<std::string_view> notes = "修复若干问题");

// Serves the manifest and the package (any bytes) on `service`.
void serve_update(FakeService& service, std::string manifest_json, std::string package);

// A small program file: an ELF header, the release note naming `version` (none: no note) in a
// note section, and `tail`.
std::string fake_program_bytes(std::string_view tail, std::optional<std::string_view> version = "1.0.5");

}  // namespace vuru::test
