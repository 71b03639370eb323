#pragma once
// DemoAccount: the one account of the demo service, with everything the client's pages read,
// consistent with each other, on top of the fake service's parts: the sign-in and session chain,
// the profile (saved as sent), the phone (changed through an SMS challenge that takes any code),
// SMS sign-in with any six-digit code (the first client to sign in is the one served), the password
// change (checked, not kept), a second device of the account ("办公室笔记本") with its lifecycle and
// security events, two projects in a group with domains under "localhost" (Orders served by
// this device's local target, with a second domain under "vuru-demo.test" that a browser sends
// through local routing's proxy; Shop by the other device), their activation and device histories
// and access rules, a webhook inbox with three received items (JSON, form, binary) and a
// fallback route, the legal documents, the client's release history (this version and two before
// it), notifications and announcements (one of each arriving over the realtime channel after
// sign-in, across a reconnect that resumes), usage series, the
// document keyring with a pending approval from the other device, public request tickets, and
// sign-out.
//
// Everything runs on the fake service's threads; the state is behind one mutex. Times are the
// demo's start and before. The account, its group, projects and domains have the same ids at every
// start, so that what a client keeps across a restart of the demo (the projects it routes
// locally) still names them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_service/fake_documents.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_keyring.hpp"
#include "tests/fake_service/fake_login.hpp"
#include "tests/fake_service/fake_projects.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_realtime.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"
#include "tests/fake_service/fake_tunnel.hpp"
#include "tests/fake_service/fake_webhooks.hpp"
#include "tests/fake_service/fake_websocket_work.hpp"

namespace vuru::test {

// Where the demo's listeners bind on 127.0.0.1; 0: a port the OS picks.
struct DemoPorts {
  std::uint16_t rest = 0;
  std::uint16_t rest_tls = 0;  // the same REST script over HTTPS (document uploads)
  std::uint16_t grpc = 0;
  std::uint16_t realtime = 0;
  std::uint16_t front = 0;
  std::uint16_t tls_front = 0;
  std::uint16_t websocket_front = 0;

  static constexpr std::uint16_t kCount = 7;
  // BASE, BASE+1, ... in the order above; none when the last would pass 65535 or BASE is 0.
  static std::optional<DemoPorts> from_base(std::uint32_t base);
};

struct DemoOptions {
  std::string username = "demo";
  std::string password = "vuru-demo";
  // This device's local target of the project Orders, which is then activated here (none: the
  // project has no target here and is not activated).
  std::optional<std::uint16_t> target_port;
  // The account holds the flag that opens the developer tools.
  bool grant_devtools = false;
  // Every profile save is refused: the e-mail is another account's.
  bool refuse_profile_saves = false;
  // The device list holds this many more devices of the account (offline, never this device), for
  // checking how the window copes with a long list.
  std::uint32_t extra_devices = 0;
  // The account has no document keyring yet: this device sets it up as the first one. Otherwise
  // the laptop holds it and approves this device as soon as this device registers its key.
  bool fresh_keyring = false;
  DemoPorts ports;
};

class DemoAccount {
 public:
  static constexpr std::uint64_t kConfigRevision = 7;
  static constexpr std::string_view kHostSuffix = "localhost";
  // Browsers take names under "localhost" for loopback and never send them to a PAC or proxy; a
  // name under the reserved suffix "test" they do. Orders' second domain is under this one.
  static constexpr std::string_view kBrowserHostSuffix = "vuru-demo.test";
  static constexpr std::string_view kAccountId = "0190d3e0-5a11-7000-8000-00000000a001";
  // What a second client signing in to a running demo reads: the service serves the first one.
  static constexpr std::string_view kOtherClientMessage =
      "演示服务只认本次演示中第一个登录的客户端：请回到已打开的演示窗口；要换一个客户端，请先关闭演示，再运行 "
      "scripts/run --demo";

  explicit DemoAccount(DemoOptions options);
  ~DemoAccount();
  DemoAccount(const DemoAccount&) = delete;
  DemoAccount& operator=(const DemoAccount&) = delete;

  std::string api_origin() const { return service_.http().origin(); }
  std::string grpc_endpoint() const { return tunnel_.endpoint(); }
  // "ws://127.0.0.1:PORT/v1/connect": the realtime channel the connection tickets name.
  std::string realtime_url() const { return realtime_->connect_url(); }
  // The public front's port: http://<slug>.localhost:<port>/ reaches the project's device.
  std::uint16_t front_port() const { return front_->port(); }
  // The public HTTPS front's port: https://<slug>.localhost/ reaches the project's device when the
  // client connects there for port 443 and trusts public_ca_pem(). The client's public replay and
  // composer route go there.
  std::uint16_t tls_front_port() const { return tls_front_->port(); }
  // Orders' domain that a browser proxies: "orders.vuru-demo.test".
  std::string browser_host() const { return "orders." + std::string(kBrowserHostSuffix); }
  // The names the HTTPS front's certificate holds: the projects' domains.
  const std::vector<std::string>& public_hosts() const { return public_hosts_; }
  // The certificate of the authority that issued the HTTPS front's.
  const std::string& public_ca_pem() const { return service_.ca().certificate_pem(); }
  // The public WebSocket front's port (the project Orders).
  std::uint16_t websocket_front_port() const { return websocket_work_->front_port(); }
  const DemoOptions& options() const { return options_; }

  // Stops every listener; what the client did wrong comes after.
  void stop();
  // Faults the parts noted in what the client sent, in words.
  std::vector<std::string> faults() const;
  // What the client left in the service's state: the document keyring and each document creation.
  std::vector<std::string> summary() const;
  // The REST side's script and request log.
  HttpScript& rest() { return service_.rest(); }

  struct State;

 private:
  void add_session_routes();
  void add_device_routes();
  void add_project_data();
  // `route` as the service routes a request for `target`: a project's document portal
  // ("/_vexlin-doc" and below) goes through the tunnel as a portal route of its published version,
  // and a project that published none has no portal (none: the front answers 404).
  std::optional<FrontRoute> with_portal(FrontRoute route, std::string_view target) const;
  void add_webhook_data();
  void add_account_routes();
  void add_release_routes();
  void add_phone_and_password_routes();
  void add_notification_routes();
  void add_realtime();

  DemoOptions options_;
  FakeService service_;
  FakeSession session_;
  FakeSession laptop_;
  FakeSession home_desktop_;  // a device of the account known only to the keyring: its key request waits
  FakeLogin login_;
  FakeTunnel tunnel_;
  std::unique_ptr<FakeProjects> projects_;
  FakeHttpWork http_work_;
  std::unique_ptr<FakePublicFront> front_;
  std::vector<std::string> public_hosts_;
  std::unique_ptr<FakePublicFront> tls_front_;
  std::unique_ptr<FakeWebSocketWork> websocket_work_;
  std::unique_ptr<FakeKeyring> keyring_;
  std::unique_ptr<FakeDocuments> documents_;
  std::unique_ptr<FakeDocuments> shop_documents_;
  std::unique_ptr<FakeWebhooks> webhooks_;
  std::unique_ptr<FakeRealtime> realtime_;
  std::shared_ptr<State> state_;
  std::string orders_id_;
  std::string orders_domain_id_;
  std::string shop_id_;
  std::string shop_domain_id_;
};

}  // namespace vuru::test
