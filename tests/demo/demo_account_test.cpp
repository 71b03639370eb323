// The demo service's account as a client meets it: the API document of Orders, whose editor lease
// goes to this device, and the sample target's description, which the product's own import turns
// into a document with its operations. Driven with raw requests on 127.0.0.1.

#include "tests/demo/demo_account.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/auth_flows/bodies.hpp"
#include "core/client_release/client_release.hpp"
#include "core/common/uuid.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/json/json.hpp"
#include "tests/common/json_request.hpp"

namespace vuru::test {
namespace {

namespace http = boost::beast::http;
namespace json = boost::json;

// What `command` prints on its standard output.
std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) out.append(buffer.data(), n);
  return out;
}

class DemoAccountTest : public ::testing::Test {
 protected:
  json::value call(http::verb method, const std::string& path, const json::object& body = {}) {
    const std::string origin = account_.api_origin();
    const auto port = static_cast<std::uint16_t>(std::stoul(origin.substr(origin.rfind(':') + 1)));
    const bool signed_in = !path.starts_with("/api/v1/auth/");
    return json_request(port, method, path, body, signed_in ? "demo-test" : "").body;
  }

  std::string project_id(std::string_view name) {
    const auto tree = call(http::verb::get, "/api/v1/project-tree");
    for (const auto& p : tree.at("projects").as_array())
      if (p.at("name").as_string() == name) return std::string(p.at("id").as_string());
    return {};
  }

  void SetUp() override {
    // A sign-in's first step names the client's installation, which the service then serves.
    call(http::verb::post, std::string(FakeLogin::kLoginPrepare),
         {{"username", "demo"}, {"installation_id", "0b7e6c1a-4f2d-4e8a-9c3b-5d6e7f8a9b0c"}});
  }

  DemoAccount account_{DemoOptions{.target_port = 9}};
};

TEST_F(DemoAccountTest, TheEditorLeaseOfOrdersGoesToThisDeviceByItsName) {
  const auto devices = call(http::verb::get, "/api/v1/devices");
  std::string here;
  for (const auto& d : devices.at("devices").as_array())
    if (d.at("is_current").as_bool()) here = std::string(d.at("id").as_string());
  ASSERT_FALSE(here.empty());
  // The project tree names this device as the device list does.
  const auto tree = call(http::verb::get, "/api/v1/project-tree");
  bool named = false;
  for (const auto& d : tree.at("devices").as_array())
    if (d.at("id").as_string() == here) named = d.at("name").as_string() == "这台电脑";
  EXPECT_TRUE(named);

  const std::string base = "/api/v1/projects/" + project_id("Orders") + "/api-document";
  const auto record = call(http::verb::get, base);
  ASSERT_TRUE(record.at("editor_device_id").is_null());
  const auto acquired =
      call(http::verb::post, base + "/editor/acquire",
           {{"expected_document_revision", record.at("document_revision")}, {"expected_editor_revision", record.at("editor_revision")}});
  ASSERT_TRUE(acquired.as_object().contains("editor_device_id")) << json::serialize(acquired);
  EXPECT_EQ(acquired.at("editor_device_id"), json::value(here));
}

// The service leaves no version to a device without the editor lease: an upload of a device that
// has not acquired it is refused, and the document revision stays.
TEST_F(DemoAccountTest, AVersionIsRefusedUntilThisDeviceHoldsTheEditorLease) {
  const std::string origin = account_.api_origin();
  const auto port = static_cast<std::uint16_t>(std::stoul(origin.substr(origin.rfind(':') + 1)));
  const std::string base = "/api/v1/projects/" + project_id("Orders") + "/api-document";
  const auto record = call(http::verb::get, base);
  auto version = [&](const json::value& revision) {
    return json::object{{"expected_document_revision", revision},
                        {"version_id", "018f0000-0000-7000-8000-00000000a001"},
                        {"editor_revision_snapshot", record.at("editor_revision")},
                        {"request_cloud_upload", true}};
  };
  const auto refused = json_request(port, http::verb::post, base + "/versions", version(record.at("document_revision")), "demo-test");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body.at("code"), json::value("API_DOCUMENT_EDITOR_REQUIRED"));
  EXPECT_EQ(call(http::verb::get, base).at("document_revision"), record.at("document_revision"));

  const auto acquired =
      call(http::verb::post, base + "/editor/acquire",
           {{"expected_document_revision", record.at("document_revision")}, {"expected_editor_revision", record.at("editor_revision")}});
  const auto accepted = json_request(port, http::verb::post, base + "/versions", version(acquired.at("document_revision")), "demo-test");
  EXPECT_EQ(accepted.status, 201u) << json::serialize(accepted.body);
}

TEST_F(DemoAccountTest, TheSampleTargetsDescriptionImportsWithItsOperations) {
  const std::string description = output_of("python3 " VURU_SOURCE_DIR "/tests/demo/sample_target.py --openapi");
  ASSERT_FALSE(description.empty());
  const auto imported = core::document_exchange::import_document_bytes(*core::Uuid::parse(project_id("Orders")), description,
                                                                      core::document_exchange::ImportFormat::json);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_TRUE(imported->warnings.empty());
  std::set<std::string> operations;
  for (const auto& op : imported->document.at("operations").as_array()) {
    operations.insert(std::string(op.at("method").as_string()) + " " + std::string(op.at("path").as_string()));
  }
  const std::set<std::string> expected = {"GET /api/orders", "POST /api/orders", "GET /api/echo", "POST /hooks/{name}"};
  EXPECT_EQ(operations, expected);
}

// What a client keeps across a restart of the demo names the account and its projects by id: a
// second start serves the same ids.
TEST_F(DemoAccountTest, TheAccountAndItsTreeKeepTheirIdsAcrossStarts) {
  DemoAccount restarted{DemoOptions{.target_port = 9}};
  const std::string origin = restarted.api_origin();
  const auto port = static_cast<std::uint16_t>(std::stoul(origin.substr(origin.rfind(':') + 1)));
  const auto again = [&](const std::string& path) { return json_request(port, http::verb::get, path, {}, "demo-test").body; };
  // The account's id, as the profile and every sign-in name it.
  const auto account = [](const json::value& profile) {
    std::string id(profile.at("user_id").as_string());
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
  };
  EXPECT_EQ(account(call(http::verb::get, "/api/v1/account/profile")), account(again("/api/v1/account/profile")));
  const auto ids = [](const json::value& tree) {
    std::vector<std::string> out;
    for (const auto& g : tree.at("groups").as_array()) out.emplace_back(g.at("id").as_string());
    for (const auto& p : tree.at("projects").as_array()) {
      out.emplace_back(p.at("id").as_string());
      for (const auto& d : p.at("domains").as_array()) out.emplace_back(d.at("id").as_string());
    }
    return out;
  };
  const auto first = ids(call(http::verb::get, "/api/v1/project-tree"));
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(first, ids(again("/api/v1/project-tree")));
}

// Browsers never proxy a name under "localhost": Orders also has one under a reserved suffix they
// do send to local routing's PAC, and the HTTPS front's certificate covers it.
TEST_F(DemoAccountTest, OrdersHasADomainABrowserProxies) {
  std::vector<std::string> hostnames;
  const auto tree = call(http::verb::get, "/api/v1/project-tree");
  for (const auto& p : tree.at("projects").as_array()) {
    if (p.at("name").as_string() != "Orders") continue;
    for (const auto& d : p.at("domains").as_array()) hostnames.emplace_back(d.at("hostname").as_string());
  }
  EXPECT_EQ(hostnames, (std::vector<std::string>{"orders.localhost", "orders.vuru-demo.test"}));
  EXPECT_EQ(account_.browser_host(), "orders.vuru-demo.test");
  const auto& names = account_.public_hosts();
  EXPECT_NE(std::find(names.begin(), names.end(), account_.browser_host()), names.end());
}

// The 更新日志 page reads the release history: formal releases, newest first, paged as asked.
TEST_F(DemoAccountTest, TheReleaseHistoryIsAPageOfFormalReleases) {
  const std::string base = "/api/v1/client-releases?channel=stable&platform=linux&architecture=x86_64";
  const auto whole = core::json::from_text<core::client_release::ClientReleaseHistoryPage>(
      json::serialize(call(http::verb::get, base + "&limit=20&offset=0")));
  ASSERT_TRUE(whole) << whole.error().text();
  ASSERT_EQ(whole->items.size(), 3u);
  EXPECT_EQ(whole->total, 3u);
  EXPECT_EQ(whole->items.front().version, core::auth_flows::kClientVersion);
  for (const auto& item : whole->items) EXPECT_TRUE(core::client_release::is_formal_release(item)) << item.version;
  const auto second = call(http::verb::get, base + "&limit=1&offset=1");
  ASSERT_EQ(second.at("items").as_array().size(), 1u);
  EXPECT_EQ(second.at("items").at(0).at("version"), json::value(whole->items[1].version));
  EXPECT_EQ(second.at("total"), json::value(3));
}

// Whether nothing listens on 127.0.0.1:`port` now (a bind succeeds).
bool is_free(std::uint32_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port));
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.bind(at, ec);
  return !ec;
}

TEST(DemoPortsTest, ABaseNamesSevenPortsInOrderWithinRange) {
  EXPECT_FALSE(DemoPorts::from_base(0));
  EXPECT_FALSE(DemoPorts::from_base(65530));
  const auto last = DemoPorts::from_base(65529);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->rest, 65529);
  EXPECT_EQ(last->websocket_front, 65535);
}

// Seven free ports in a row on 127.0.0.1, if a few tries find them.
std::optional<DemoPorts> free_demo_ports() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::uint32_t base = closed_loopback_port();
    bool free = base + DemoPorts::kCount - 1 <= 65535;
    for (std::uint32_t i = 0; free && i < DemoPorts::kCount; ++i) free = is_free(base + i);
    if (free) return DemoPorts::from_base(base);
  }
  return std::nullopt;
}

// --ports BASE: every listener binds where it was asked to, in the order the usage gives.
TEST(DemoPortsTest, TheListenersBindTheChosenPorts) {
  const std::optional<DemoPorts> ports = free_demo_ports();
  ASSERT_TRUE(ports) << "no seven free ports in a row";
  DemoAccount account{DemoOptions{.target_port = 9, .ports = *ports}};
  const auto ends_with_port = [](const std::string& text, std::uint16_t port) {
    return text.ends_with(":" + std::to_string(port)) || text.find(":" + std::to_string(port) + "/") != std::string::npos;
  };
  EXPECT_TRUE(ends_with_port(account.api_origin(), ports->rest)) << account.api_origin();
  EXPECT_TRUE(ends_with_port(account.grpc_endpoint(), ports->grpc)) << account.grpc_endpoint();
  EXPECT_TRUE(ends_with_port(account.realtime_url(), ports->realtime)) << account.realtime_url();
  EXPECT_EQ(account.front_port(), ports->front);
  EXPECT_EQ(account.tls_front_port(), ports->tls_front);
  EXPECT_EQ(account.websocket_front_port(), ports->websocket_front);
  EXPECT_FALSE(is_free(ports->rest_tls));
}

// A connection to 127.0.0.1:`port` that has sent one HTTP/1.1 request and seen the first bytes of
// an answer or its end (within 5 s), so that the listener has surely taken it.
boost::asio::ip::tcp::socket answered_connection(boost::asio::io_context& io, std::uint16_t port) {
  namespace asio = boost::asio;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  EXPECT_FALSE(ec) << port << ": " << ec.message();
  const std::string request = "GET / HTTP/1.1\r\nHost: unknown.localhost\r\n\r\n";
  asio::write(socket, asio::buffer(request), ec);
  std::array<char, 256> answer{};
  bool answered = false;
  socket.async_read_some(asio::buffer(answer), [&](boost::system::error_code, std::size_t) { answered = true; });
  io.restart();
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(answered) << "nothing came back from port " << port;
  if (!answered) {
    // The read is given up before its buffer goes.
    socket.cancel(ec);
    io.restart();
    io.run();
  }
  return socket;
}

// Whether a connection whose local end is 127.0.0.1:`port` waits in TIME_WAIT.
bool has_time_wait(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state;
    fields >> slot >> local_address >> remote_address >> state;
    if (local_address == local && state == "06") return true;
  }
  return false;
}

// A demo started again right after a stop binds the same ports, though the connections the last
// one closed first still wait in TIME_WAIT there.
TEST(DemoPortsTest, ARestartBindsTheSamePortsRightAfterAStop) {
  const std::optional<DemoPorts> ports = free_demo_ports();
  ASSERT_TRUE(ports) << "no seven free ports in a row";
  const std::array<std::uint16_t, DemoPorts::kCount> listeners{ports->rest,  ports->rest_tls,  ports->grpc,
                                                               ports->realtime, ports->front, ports->tls_front,
                                                               ports->websocket_front};
  {
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> connections;
    {
      DemoAccount first{DemoOptions{.target_port = 9, .ports = *ports}};
      for (const std::uint16_t port : listeners) connections.push_back(answered_connection(io, port));
    }
    // The stopped service closed its ends first: closing these leaves its ends in TIME_WAIT.
    connections.clear();
  }
  bool waiting = false;
  for (int attempt = 0; attempt < 100 && !waiting; ++attempt) {
    waiting = has_time_wait(ports->rest);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waiting) << "no connection waits in TIME_WAIT on the REST port";

  DemoAccount second{DemoOptions{.target_port = 9, .ports = *ports}};
  EXPECT_TRUE(second.api_origin().ends_with(":" + std::to_string(ports->rest))) << second.api_origin();
  EXPECT_EQ(second.websocket_front_port(), ports->websocket_front);
  const auto tree = json_request(ports->rest, http::verb::get, "/api/v1/project-tree", {}, "demo-test");
  EXPECT_TRUE(tree.body.is_object()) << json::serialize(tree.body);
}

}  // namespace
}  // namespace vuru::test
