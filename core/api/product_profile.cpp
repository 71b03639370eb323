#include "core/api/product_profile.hpp"

#include <boost/json.hpp>

#include "vuru/deployment.hpp"

namespace vuru::core::api {

namespace d = vuru::deployment;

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

namespace {

boost::json::string str(std::string_view s) { return boost::json::string(s); }

template <size_t N>
boost::json::array texts(const std::array<std::string_view, N>& items) {
  boost::json::array out;
  for (auto s : items) out.emplace_back(str(s));
  return out;
}

}  // namespace

std::string ProductProfile::serialize() const {
  boost::json::object net;
  net["api_origin"] = str(network.api_origin);
  net["grpc_endpoint"] = str(network.grpc_endpoint);
  net["grpc_authority"] = str(network.grpc_authority);
  net["grpc_tls_server_name"] = str(network.grpc_tls_server_name);
  net["webhook_origin"] = str(network.webhook_origin);
  net["realtime_url"] = str(network.realtime_url);
  net["updater_endpoint"] = str(network.updater_endpoint);
  net["download_root"] = str(network.download_root);

  boost::json::object proj;
  proj["platform_public_suffix"] = str(projects.platform_public_suffix);
  proj["public_url_template"] = str(projects.public_url_template);
  proj["reserved_labels"] = texts(projects.reserved_labels);
  proj["blocked_infrastructure_hosts"] = texts(projects.blocked_infrastructure_hosts);

  boost::json::object lnk;
  lnk["website"] = str(links.website);
  lnk["register"] = str(links.register_);
  lnk["password_reset"] = str(links.password_reset);
  lnk["terms"] = str(links.terms);
  lnk["privacy"] = str(links.privacy);
  lnk["support"] = str(links.support);
  lnk["feedback"] = str(links.feedback);
  lnk["beian"] = str(links.beian);

  boost::json::array notices;
  for (const auto& n : compliance.intellectual_properties) {
    boost::json::object o;
    o["id"] = str(n.id);
    o["kind"] = str(n.kind);
    o["display_name"] = str(n.display_name);
    o["description"] = str(n.description);
    o["title"] = str(n.title);
    o["short_label"] = str(n.short_label);
    o["status"] = str(n.status);
    o["number"] = str(n.number);
    notices.emplace_back(std::move(o));
  }
  boost::json::object comp;
  comp["copyright"] = str(compliance.copyright);
  comp["icp_number"] = str(compliance.icp_number);
  comp["intellectual_properties"] = std::move(notices);

  boost::json::object con;
  con["openapi_sha256"] = str(contracts.openapi_sha256);
  con["agent_proto_sha256"] = str(contracts.agent_proto_sha256);
  con["realtime_asyncapi_sha256"] = str(contracts.realtime_asyncapi_sha256);
  con["realtime_event_catalog_sha256"] = str(contracts.realtime_event_catalog_sha256);
  con["agent_protocol_version"] = contracts.agent_protocol_version;
  con["realtime_protocol_version"] = contracts.realtime_protocol_version;
  con["server_openapi_version"] = str(contracts.server_openapi_version);
  con["release"] = str(contracts.release);

  boost::json::object root;
  root["environment_id"] = str(environment_id);
  root["product_name"] = str(product_name);
  root["workspace_name"] = str(workspace_name);
  root["vendor_name"] = str(vendor_name);
  root["network"] = std::move(net);
  root["projects"] = std::move(proj);
  root["links"] = std::move(lnk);
  root["compliance"] = std::move(comp);
  root["contracts"] = std::move(con);
  return boost::json::serialize(root);
}

}  // namespace vuru::core::api
