/*
 * Finds, downloads, verifies and installs new releases of the running Linux program.
 * make_linux_updater validates a configuration and builds a LinuxUpdater with one HTTP client for
 * the manifest and one for packages. Its check turns the manifest into an offered release, and
 * download fetches that release and returns the bytes once the signature and the release checks
 * have passed. install then replaces the program file through install_program_file, while
 * program_replacement_refusal tells beforehand whether this copy may be replaced from within.
 */
#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/common/atomic_file.hpp"
#include "core/common/base64.hpp"
#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "desktop/update/minisign.hpp"
#include "desktop/update/package_release.hpp"
#include "desktop/update/release_version.hpp"
#include "desktop/update/updater.hpp"
#include "platform/os_info.hpp"
#include "vuru/deployment.hpp"

namespace vuru::desktop::update {
namespace {

namespace net = core::net;

// Unlike an absent or non-string member, an empty string counts as present and is returned.
std::optional<std::string> text_member(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// The package of this platform: the platform entry when there is one, else the top level.
core::Result<std::pair<std::string, std::string>, std::string> package_of(const boost::json::object& manifest,
                                                                          const std::string& platform_key) {
  // URL and signature are both read from the one object chosen here: a platform entry without a
  // signature fails instead of borrowing the top level's, which belongs to another package.
  const boost::json::object* source = &manifest;
  if (const auto* platforms = manifest.if_contains("platforms"); platforms != nullptr && platforms->is_object()) {
    if (const auto* entry = platforms->as_object().if_contains(platform_key); entry != nullptr && entry->is_object())
      source = &entry->as_object();
  }
  auto url = text_member(*source, "url");
  auto signature = text_member(*source, "signature");
  if (!url || !signature) return std::string("更新清单没有本平台的更新包：") + platform_key;
  return std::pair{std::move(*url), std::move(*signature)};
}

// The host is required as well, so text that merely starts with the scheme does not pass.
bool is_https(std::string_view text) {
  auto url = net::Url::parse(text);
  return url && url->scheme() == "https" && url->has_host();
}

class LinuxUpdater final : public Updater {
 public:
  LinuxUpdater(UpdaterConfiguration configuration, MinisignPublicKey key, std::shared_ptr<net::HttpClient> manifest,
               std::shared_ptr<net::HttpClient> packages)
      : configuration_(std::move(configuration)),
        key_(key),
        manifest_client_(std::move(manifest)),
        package_client_(std::move(packages)) {}

  boost::asio::awaitable<core::Result<std::optional<OfferedRelease>, std::string>> check() override {
    net::HttpRequest request;
    request.method = "GET";
    request.url = configuration_.endpoint;
    request.headers = {{"Accept", "application/json"}};
    // Bounds what a manifest answer may take up in memory, as the body is collected whole before
    // parsing.
    request.max_response_body_bytes = kMaxManifestBytes;
    auto response = co_await manifest_client_->send(std::move(request));
    if (!response) co_return "读取更新清单失败：" + response.error().message;
    if (response->status < 200 || response->status > 299)
      co_return "更新清单返回 HTTP " + std::to_string(response->status);
    boost::system::error_code ec;
    // The overload with an error code reports malformed text through ec instead of throwing out of
    // the coroutine.
    auto parsed = boost::json::parse(response->body, ec);
    if (ec || !parsed.is_object()) co_return std::string("更新清单不是 JSON 对象");
    const auto& manifest = parsed.as_object();
    auto version_text = text_member(manifest, "version");
    if (!version_text) co_return std::string("更新清单缺少版本号");
    const auto offered = ReleaseVersion::parse(*version_text);
    if (!offered) co_return "更新清单版本号无效：" + *version_text;
    const auto running = ReleaseVersion::parse(kClientVersion);
    // An equal or older version is a success without a release, not an error: with 1.4.0 running,
    // an offer of 1.4.0 or 1.3.9 gives an empty optional.
    if (compare(*offered, *running) <= 0) co_return std::optional<OfferedRelease>{};
    auto package = package_of(manifest, configuration_.platform_key);
    if (!package) co_return std::move(package).error();
    // Checked here because download requests release.url as it is given.
    if (!is_https(package->first)) co_return std::string("更新包地址必须使用 HTTPS");
    OfferedRelease release;
    // As parsed: the manifest's own text may carry build metadata, which nobody is shown.
    release.version = offered->text();
    release.notes = text_member(manifest, "notes");
    release.url = std::move(package->first);
    release.signature = std::move(package->second);
    co_return std::optional<OfferedRelease>{std::move(release)};
  }

  boost::asio::awaitable<core::Result<DownloadedPackage, std::string>> download(const OfferedRelease& release,
                                                                              ChunkCallback on_chunk,
                                                                              FinishCallback on_finish) override {
    // Decoded before the request, so a malformed signature fails without transferring the package.
    const auto signature = core::base64_decode_canonical(release.signature);
    if (!signature) co_return std::string("更新包签名不是有效的 Base64");
    net::HttpRequest request;
    request.method = "GET";
    request.url = release.url;
    request.headers = {{"Accept", "application/octet-stream"}};
    request.max_response_body_bytes = kMaxUpdatePackageBytes;
    request.total_timeout = kUpdateDownloadTimeout;
    // The callback follows the transfer's progress; the body is still collected in the response,
    // since the checks below need all of it.
    request.on_body_chunk = std::move(on_chunk);
    auto response = co_await package_client_->send(std::move(request));
    if (!response) co_return "下载更新包失败：" + response.error().message;
    if (response->status < 200 || response->status > 299)
      co_return "更新包返回 HTTP " + std::to_string(response->status);
    // Marks the end of the transfer, not acceptance: the package can still be refused below, and a
    // failed transfer or a non-2xx status never gets here.
    if (on_finish) on_finish();
    // The signature covers the whole body, so it comes first; the release check then relies on the
    // trusted comment that this verification returns.
    auto verified = verify_minisign(key_, *signature, response->body);
    if (!verified) co_return std::move(verified).error();
    // Signed, but perhaps long ago: the package must be the release offered, and newer.
    const auto offered = ReleaseVersion::parse(release.version);
    if (!offered) co_return "更新清单版本号无效：" + release.version;
    if (auto is_offered = check_package_release(response->body, verified->trusted_comment, *offered); !is_offered)
      co_return std::move(is_offered).error();
    co_return DownloadedPackage{std::move(response->body)};
  }

  // Expects the bytes that download returned: signature and version are checked there, and
  // install_program_file looks only at the leading magic.
  core::Result<void, std::string> install(std::string_view package) override {
    return install_program_file(configuration_.install_target, package);
  }

  std::filesystem::path installed_program() const override { return configuration_.install_target; }

  std::optional<std::string> replacement_refusal() const override {
    return program_replacement_refusal(configuration_.install_target, configuration_.package_lists);
  }

 private:
  UpdaterConfiguration configuration_;
  MinisignPublicKey key_;
  std::shared_ptr<net::HttpClient> manifest_client_;
  std::shared_ptr<net::HttpClient> package_client_;
};

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Written as separate characters because in a string literal the hex escape would swallow the
// following E, itself a hex digit.
constexpr std::array<char, 4> kElfMagic = {'\x7f', 'E', 'L', 'F'};

// The package whose dpkg file list names `program`; none when no list does (or none can be read).
std::optional<std::string> owning_package(const std::filesystem::path& program, const std::filesystem::path& lists) {
  std::error_code ec;
  std::filesystem::directory_iterator it{lists, ec};
  // A system without dpkg has no such folder; that means no owner, not a failure.
  if (ec) return std::nullopt;
  const std::string wanted = program.string();
  for (const auto& entry : it) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // The lists hold one absolute path per line, so whole lines are compared: "/usr/bin/app"
      // must not match "/usr/bin/app-helper".
      if (line != wanted) continue;
      // "name.list", or "name:arch.list" for a package installed for several architectures.
      std::string name = entry.path().stem().string();
      // "app:amd64.list" has the stem "app:amd64" and gives "app"; without a colon, find returns
      // npos and the whole name is kept.
      return name.substr(0, name.find(':'));
    }
  }
  return std::nullopt;
}

}  // namespace

UpdaterConfiguration program_updater_configuration() {
  UpdaterConfiguration configuration;
  configuration.endpoint = deployment::kUpdaterEndpoint;
  configuration.public_key_b64 = deployment::kUpdaterPublicKey;
  std::error_code ec;
  // Resolves the link to the real path of the running program. On failure the path is empty, which
  // make_linux_updater reports as an error.
  configuration.install_target = std::filesystem::canonical("/proc/self/exe", ec);
  // Has to match the key under "platforms" in the manifest, for example "linux-x86_64" for an
  // architecture text of "x86_64".
  configuration.platform_key = "linux-" + std::string(platform::build_architecture());
  return configuration;
}

// Has three outcomes: an error for an unusable configuration, a null pointer as success when the
// build has no key, and a working updater. Callers must tell the null pointer from the updater.
core::Result<std::shared_ptr<Updater>, std::string> make_linux_updater(const UpdaterConfiguration& configuration) {
  if (configuration.endpoint.empty()) return std::string("没有配置更新地址");
  if (!is_https(configuration.endpoint)) return std::string("更新地址必须使用 HTTPS");
  // Without a key no release could be verified: the build has no update source.
  if (configuration.public_key_b64.empty()) return std::shared_ptr<Updater>{};
  if (configuration.install_target.empty()) return std::string("无法确定客户端程序文件");
  const auto key_file = core::base64_decode_canonical(configuration.public_key_b64);
  if (!key_file) return std::string("更新公钥不是有效的 Base64");
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return std::move(key).error();

  net::HttpClientOptions manifest_options;
  manifest_options.user_agent = std::string(kUpdaterUserAgent);
  manifest_options.connect_timeout = kUpdateConnectTimeout;
  manifest_options.total_timeout = kManifestTimeout;
  manifest_options.extra_ca_pem = configuration.extra_ca_pem;
  auto manifest = net::HttpClient::create(manifest_options);
  if (!manifest) return "无法创建更新客户端：" + manifest.error().message;

  // Starts as a copy, so the user agent, connect timeout and extra certificates stay the same for
  // both clients.
  net::HttpClientOptions package_options = manifest_options;
  package_options.total_timeout = kUpdateDownloadTimeout;
  package_options.follow_redirects = true;
  // is_https sees just the first address; this holds the redirect targets to the same rule.
  package_options.redirects_https_only = true;
  auto packages = net::HttpClient::create(package_options);
  if (!packages) return "无法创建更新客户端：" + packages.error().message;
  return std::shared_ptr<Updater>(
      std::make_shared<LinuxUpdater>(configuration, *key, std::move(*manifest), std::move(*packages)));
}

// Ownership is asked first: a package's file is refused even where the folder is writable, as for
// root, because dpkg would no longer know what is installed. An empty result means the program may
// be replaced.
std::optional<std::string> program_replacement_refusal(const std::filesystem::path& program,
                                                       const std::filesystem::path& package_lists) {
  if (auto package = owning_package(program, package_lists)) {
    return "此客户端由系统软件包管理器安装（软件包 " + *package +
           "），不能在程序内更新；请用软件包管理器更新，例如：sudo apt update && sudo apt install --only-upgrade " +
           *package;
  }
  const auto folder = program.parent_path();
  // Write access to the folder decides, not to the program file, because the replacement creates a
  // new file beside it and puts that in its place.
  if (::access(folder.c_str(), W_OK) != 0) {
    return "客户端程序所在的目录 " + folder.string() +
           " 当前用户无法写入，不能在程序内更新；请用安装它的方式（软件包管理器或管理员）更新";
  }
  return std::nullopt;
}

core::Result<void, std::string> install_program_file(const std::filesystem::path& target, std::string_view package) {
  // The size test comes first so that the comparison never reads past the end of a package shorter
  // than four bytes.
  if (package.size() < kElfMagic.size() || !std::equal(kElfMagic.begin(), kElfMagic.end(), package.begin()))
    return std::string("更新包不是可执行程序");
  // The program's folder exists; it is opened, never created.
  const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return "无法在程序目录写入更新：" + system_text(errno);
  // The outcome is kept until the folder is closed, so the descriptor is released on success and
  // failure alike. Mode 0755 makes the new file executable.
  auto replaced = core::replace_file_durably_at(folder, target.filename().string(), package, target, 0755);
  ::close(folder);
  if (replaced) return {};
  const std::string reason = replaced.error().code.message();
  // Each step gets its own wording; a failure of the final replace leaves the switch for the
  // message at the end.
  switch (replaced.error().step) {
    case core::ReplaceStep::make_folder:
    case core::ReplaceStep::create:
      return "无法在程序目录写入更新：" + reason;
    case core::ReplaceStep::write:
      return "写入更新失败：" + reason;
    case core::ReplaceStep::set_mode:
      return "设置程序权限失败：" + reason;
    case core::ReplaceStep::replace:
      break;
  }
  return "替换程序文件失败：" + reason;
}

}  // namespace vuru::desktop::update
