/*
 * Defines the built-in production profile from the deployment constants and literals, and turns a
 * profile into JSON text. ClientEnvironment::builtin() resolves this same object, so the addresses
 * the native side connects to and those in its serialized form have one source.
 */
#include "core/api/product_profile.hpp"

#include "core/json/json.hpp"

#include "vuru/deployment.hpp"

namespace vuru::core::api {

namespace d = vuru::deployment;

// Filled by position through all nested structs, so each value must keep the place of its member
// in the header; most neighbours are string views, and a swap would still compile. kGrpcAuthority
// appears twice because it serves as both the authority and the TLS server name. The link
// addresses use the _LITERAL macros, since adjacent string literals are joined at compile time and
// named constants are not.
const ProductProfile PRODUCTION_PROFILE = {
    "production",
    "Vexlin Vuru",
    "Vexlin Vuru 工作台",
    d::kVendorName,
    ProductNetwork{d::kApiOrigin, d::kGrpcEndpoint, d::kGrpcAuthority, d::kGrpcAuthority, d::kWebhookOrigin,
                   d::kRealtimeUrl, d::kUpdaterEndpoint, d::kDownloadRoot},
    ProductProjects{d::kPlatformPublicSuffix,
                    d::kPublicUrlTemplate,
                    {"api", "grpc", "hooks", "wss"},
                    {d::kApiHost, d::kGrpcHost, d::kHooksHost, d::kWssHost, d::kDownloadHost, d::kWebsiteDomain,
                     "www." VURU_WEBSITE_DOMAIN_LITERAL}},
    ProductLinks{VURU_WEBSITE_LITERAL, VURU_WEBSITE_LITERAL "/register", VURU_WEBSITE_LITERAL "/password/reset",
                 VURU_WEBSITE_LITERAL "/legal/terms", VURU_WEBSITE_LITERAL "/legal/privacy",
                 VURU_WEBSITE_LITERAL "/support", VURU_WEBSITE_LITERAL "/feedback", d::kBeianUrl},
    ProductCompliance{
        "Copyright © 2026 " VURU_VENDOR_NAME_LITERAL " 保留所有权利",
        d::kIcpNumber,
        {{
            {"tunnel-routing-patent", "invention_patent", "设备隧道路由方法", "一种通过长连接将公网请求转发至本机服务的方法。",
             "一种基于设备长连接的本地服务公网暴露方法及系统", "发明专利", "applied", "CN202610000001.X"},
            {"document-encryption-patent", "invention_patent", "端到端加密接口文档", "一种在多设备间同步端到端加密接口文档的方法。",
             "一种多设备端到端加密接口文档同步方法", "发明专利", "applied", "CN202610000002.8"},
            {"workbench-gui-design", "gui_design_patent", "工作台图形界面", "Vexlin Vuru 工作台的图形用户界面外观设计。",
             "带图形用户界面的开发调试工作台", "外观设计专利", "applied", "CN202630000003.6"},
            {"client-software-copyright", "client_software_copyright", "客户端软件著作权", "Vexlin Vuru 桌面客户端软件。",
             "Vexlin Vuru 桌面客户端软件 V1.0", "软件著作权", "unconfigured", ""},
            {"server-software-copyright", "server_software_copyright", "服务端软件著作权", "Vexlin Vuru 服务端软件。",
             "Vexlin Vuru 服务端软件 V1.0", "软件著作权", "unconfigured", ""},
        }}},
    ProductContracts{d::kOpenapiSha256, d::kAgentProtoSha256, d::kRealtimeAsyncapiSha256, d::kRealtimeEventCatalogSha256,
                     2, 1, "1.1.1-internal", "vexlin-vuru-1.0.1"},
};

// The caller gets an owned string that does not depend on the profile's views.
std::string ProductProfile::serialize() const {
  auto text = json::to_text(*this);
  // Nothing in the profile can fail to write (texts and integers only).
  return text ? std::move(*text) : std::string{};
}

}  // namespace vuru::core::api
