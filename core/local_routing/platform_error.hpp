#pragma once
// PlatformError: the one error of the platform layer's local-routing operations (and of the other
// platform checks that share its variants). Eleven variants in a fixed order; the display text is
// the variant's prefix followed directly by the detail.
//
// Prefixes that name a facility of the platform name this platform's stand-in:
//   PlatformUnavailable  "Linux 平台能力不可用："           (Windows: "Windows 平台能力不可用：")
//   SystemProxy          "GNOME 系统代理操作失败："          (GSettings org.gnome.system.proxy)
//   SecureStorage        "Secret Service 安全凭证存储失败：" (Credential Manager)
//   Io                   "Linux 本地 I/O 失败："
//   Json                 "Linux 本地 JSON 数据处理失败："
// and in details of the certificate authority: the root store is the user's NSS database
// ("NSS 用户根证书数据库" where Windows says "Current User 根证书存储"), the record lives in the
// Secret Service ("Secret Service 中的本机 CA 已损坏").

#include <string>
#include <string_view>
#include <utility>

namespace vuru::core::local_routing {

class PlatformError {
 public:
  enum class Kind {
    ContentWorkspace, ResourceSampling, DeviceSignal, PlatformUnavailable, SystemProxy, PacService,
    LocalCertificate, SecureStorage, RoutingPreferences, Io, Json,
  };

  PlatformError(Kind kind, std::string detail) : kind_{kind}, detail_{std::move(detail)} {}

  static PlatformError system_proxy(std::string detail) { return {Kind::SystemProxy, std::move(detail)}; }
  static PlatformError routing_preferences(std::string detail) {
    return {Kind::RoutingPreferences, std::move(detail)};
  }
  static PlatformError pac_service(std::string detail) { return {Kind::PacService, std::move(detail)}; }
  static PlatformError local_certificate(std::string detail) { return {Kind::LocalCertificate, std::move(detail)}; }
  static PlatformError secure_storage(std::string detail) { return {Kind::SecureStorage, std::move(detail)}; }
  static PlatformError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static PlatformError json(std::string detail) { return {Kind::Json, std::move(detail)}; }

  Kind kind() const noexcept { return kind_; }
  // The text after the prefix: the failing operation's words, or the I/O or JSON error's own text.
  const std::string& detail() const noexcept { return detail_; }
  std::string display() const { return std::string(prefix(kind_)) + detail_; }

  static std::string_view prefix(Kind kind) noexcept;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace vuru::core::local_routing
