#pragma once
// Updater: the self-update facility the update check and the download-and-install flow use.
// LinuxUpdater reads a release manifest over HTTPS, downloads the package of this platform,
// verifies its minisign signature and installs it by replacing the program file. Tests of the
// flow use a fake behind the same interface.
//
// Manifest (JSON object): `version`, optional `notes` and `pub_date`, and the package's `url`
// and `signature` (Base64 of the .sig file), either at the top level or for each platform inside
// `platforms`, keyed "linux-<architecture>" here ("windows-x86_64" on Windows).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace vuru::desktop::update {

// A release newer than the running client, as the manifest offers it for this platform.
struct OfferedRelease {
  std::string version;  // as parsed (ReleaseVersion::text), without build metadata
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the .sig text
};

// The verified bytes of a downloaded package (a type of its own, so that a Result holding it
// never mistakes the bytes for an error text).
struct DownloadedPackage {
  std::string bytes;
};

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// A package above this fails as a download failure: a larger Content-Length at the head, a
// growing body when it passes the cap.
inline constexpr std::size_t kMaxUpdatePackageBytes = 256 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kManifestTimeout{30000};
// The whole package download, from connect to the last byte.
inline constexpr std::chrono::milliseconds kUpdateDownloadTimeout{30 * 60 * 1000};
inline constexpr std::chrono::milliseconds kUpdateConnectTimeout{10000};
inline constexpr std::string_view kUpdaterUserAgent = "Vexlin-Vuru-Updater/1.0.4";

class Updater {
 public:
  // Per received chunk: its length and the declared total (none when not announced). Called on
  // the HTTP client's thread, in order.
  using ChunkCallback = std::function<void(std::size_t chunk_bytes, std::optional<std::uint64_t> total_bytes)>;
  // Once the whole body has arrived, before the signature is checked.
  using FinishCallback = std::function<void()>;

  virtual ~Updater() = default;
  // The offered release, none when the manifest offers nothing newer; a text on failure.
  virtual boost::asio::awaitable<core::Result<std::optional<OfferedRelease>, std::string>> check() = 0;
  // The verified package bytes; a text on failure (network, status, size, signature).
  virtual boost::asio::awaitable<core::Result<DownloadedPackage, std::string>> download(const OfferedRelease& release,
                                                                                      ChunkCallback on_chunk,
                                                                                      FinishCallback on_finish) = 0;
  // Installs the package; on success the caller restarts the program at installed_program().
  virtual core::Result<void, std::string> install(std::string_view package) = 0;
  // The program file a successful install replaced.
  virtual std::filesystem::path installed_program() const = 0;
  // Why an install may not replace installed_program(), in the user's words: the file belongs to
  // the system's package manager, or lies in a folder this user cannot write. None when it may.
  virtual std::optional<std::string> replacement_refusal() const { return std::nullopt; }
};

// The updater settings: where the manifest is and which key signs releases.
struct UpdaterConfiguration {
  std::string endpoint;        // HTTPS address of the manifest; empty: no updater
  std::string public_key_b64;  // Base64 of the minisign public key file
  // The program file to replace: the real path of /proc/self/exe at start.
  std::filesystem::path install_target;
  std::string platform_key;  // "linux-<architecture>"
  // dpkg's file lists (<package>.list, one installed path a line): a program file listed there is
  // the package manager's to update.
  std::filesystem::path package_lists = "/var/lib/dpkg/info";
  // Trusted next to the system roots; only tests set it.
  std::optional<std::string> extra_ca_pem;
};

// The configuration of this program: the deployment's endpoint and key, the program file of this
// process and this build's platform key.
UpdaterConfiguration program_updater_configuration();

// Builds the updater. A configuration without a public key (a build that names no release key)
// has no update source: the result is then a null updater, not an error. Fails with a text when
// the configuration yields none otherwise (no endpoint, an endpoint that is not https, a key that
// cannot be read, no program file).
core::Result<std::shared_ptr<Updater>, std::string> make_linux_updater(const UpdaterConfiguration& configuration);

// How the flow obtains an updater; each call builds a fresh one. A null updater: this build has no
// update source, there is nothing to check.
using UpdaterFactory = std::function<core::Result<std::shared_ptr<Updater>, std::string>()>;

// Why `program` is not the updater's to replace (see Updater::replacement_refusal): it is listed
// in one of the dpkg file lists in `package_lists`, or its folder is not writable for this user.
std::optional<std::string> program_replacement_refusal(const std::filesystem::path& program,
                                                       const std::filesystem::path& package_lists);

// Writes `package` over `target`: a temporary file beside it, flushed to disk, mode 0755, then
// renamed over the target. A package without an ELF header, or a folder that cannot be written,
// fails and leaves the target as it was.
core::Result<void, std::string> install_program_file(const std::filesystem::path& target, std::string_view package);

}  // namespace vuru::desktop::update
