// Document portal requests through the fake public front, the real HTTP workers and the
// document service's portal server: a version this device publishes, served from the snapshot
// warmed before the first visitor.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/api_document/files.hpp"
#include "core/api_document/model.hpp"
#include "core/api_document/portal_serving.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

namespace doc = core::api_document;

// The master key is saved under this origin and the service is made with the same one, so the key
// the service needs for sealing is the one stored here.
constexpr std::string_view kPortalOrigin = "https://api.portal.test";
const core::Uuid kPortalDocument = core::Uuid::parse("0190a1b2-0000-7000-8000-0000000d0c01").value();
const core::Uuid kPortalVersion = core::Uuid::parse("0190a1b2-0000-7000-8000-0000000d0c02").value();
const core::Uuid kPortalKeyring = core::Uuid::parse("0190a1b2-0000-7000-8000-0000000d0c03").value();
// The metadata, the warmed snapshot and the front's route all carry this revision. Change it here
// rather than in one of them, so that a request still asks for the revision that was warmed.
constexpr std::uint64_t kPortalRevision = 4;

// A published version of the web project on this device, for the tunnel session's account.
struct PublishedPortal {
  // A fresh random name for each object keeps test runs on one machine out of each other's files.
  std::filesystem::path app = std::filesystem::temp_directory_path() / ("vuru-portal-" + core::Uuid::v4().value().to_string());
  std::shared_ptr<platform::InMemoryCredentialStore> store = std::make_shared<platform::InMemoryCredentialStore>();
  std::shared_ptr<doc::ApiDocumentService> service;
  // Atomic because the renderer may run on the agent's threads while the test thread reads the
  // count.
  std::atomic<int> renders{0};
  // The lambda holds this object's address, and the portal server gets a copy of it, so the object
  // must stay in place and outlive that server.
  doc::PortalRenderer renderer = [this](const boost::json::value&, const core::document_exchange::PortalPageInfo& info)
      -> core::CoreResult<doc::PortalRendering> {
    ++renders;
    return doc::PortalRendering{"<html>" + info.project_name + "</html>", "default-src 'none'", "{}"};
  };

  // The steps build on each other: the key must be stored before the package is sealed, and the
  // package file and metadata must be on disk before the snapshot is prepared from them. That
  // preparation calls the renderer once, which is the single render the test later counts.
  explicit PublishedPortal(const core::Uuid& user) {
    auto workspace = core::content_workspace::ContentWorkspace::open_for_environment(app, "production").value();
    EXPECT_TRUE(workspace->ensure_project_directory(user, web_project(), "web"));
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    EXPECT_TRUE(core::document_keyring::save_master_key({*store, kPortalOrigin}, user, kPortalKeyring, 1,
                                                        core::document_keyring::Secret32{std::span<const std::uint8_t, 32>(key)}));
    service = std::make_shared<doc::ApiDocumentService>(workspace, store, std::string(kPortalOrigin));
    const auto text = doc::canonical_json_text(doc::default_workspace(web_project())).value();
    auto sealed = service->encrypt_package(user, web_project(), "version:" + kPortalVersion.to_string(), text).value();
    EXPECT_TRUE(doc::write_file_atomic(service->version_file_path(user, web_project(), kPortalVersion), sealed.package_bytes));
    auto metadata = service->load_local_metadata(user, web_project()).value();
    doc::DocumentLocalVersion version;
    version.version_id = kPortalVersion;
    version.project_name_snapshot = "Web";
    // The hashes, size and keyring version are taken from the sealing result, so the record
    // describes exactly the bytes written above.
    version.version_content_hash = sealed.plaintext_sha256;
    version.encrypted_object_hash = sealed.package_sha256;
    version.encrypted_object_size = sealed.package_size;
    version.encryption_format_version = 2;
    version.document_keyring_version = sealed.keyring_version;
    version.version_kind = 3;
    version.created_at = core::now_rfc3339();
    metadata.versions.push_back(version);
    // The version, document and revision set here are the ones the route names in SetUp().
    metadata.local_published_version_id = kPortalVersion;
    metadata.local_document_id = kPortalDocument;
    metadata.local_portal_revision = kPortalRevision;
    EXPECT_TRUE(service->save_local_metadata(metadata));
    // The warm-up of the publish.
    EXPECT_TRUE(doc::prepare_portal_snapshot(*service, user, web_project(), kPortalDocument, kPortalVersion,
                                             kPortalRevision, renderer));
  }
  ~PublishedPortal() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which would end the
    // process from a destructor.
    std::filesystem::remove_all(app, ec);
  }
};

class PortalE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waits for as many workers as the fixture below is made with.
    ASSERT_TRUE(fx.wait_registered(4));
    FrontRoute route = route_for(web_project(), app_domain());
    route.route_kind = 2;
    route.document_id = kPortalDocument.to_string();
    route.document_version_id = kPortalVersion.to_string();
    route.document_portal_revision = kPortalRevision;
    // Replaces the plain web route that the fixture's front starts with.
    fx.front->set_route(route);
  }
  // Order and repeats are kept, so comparing with a list also catches a header that moved or was
  // sent twice.
  static std::vector<std::string> lower_names(const core::net::HttpResponse& response) {
    std::vector<std::string> names;
    for (const auto& [name, value] : response.headers) {
      std::string lower = name;
      // tolower is undefined for negative values, which a plain char can hold, hence the cast to
      // unsigned char first.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // These two describe the client's connection to the front, not the portal's answer.
      if (lower == "connection" || lower == "keep-alive") continue;
      names.push_back(lower);
    }
    return names;
  }

  // Declared first because the published version needs the user id before the tunnel exists.
  FakeAgentSession identity_source;
  // Stands before the tunnel so that the snapshot is warm when the agent starts, and so that the
  // tunnel, whose portal server uses this object's renderer, is destroyed first.
  PublishedPortal published{identity_source.identity().user_id};
  TunnelFixture fx{4, nullptr, std::make_shared<doc::DocumentPortalServer>(published.service, published.renderer)};
};

const std::vector<std::string> kServedHeaders = {
    "content-type", "cache-control", "etag", "allow", "x-content-type-options", "referrer-policy",
    "x-frame-options", "permissions-policy", "content-security-policy", "content-length"};

TEST_F(PortalE2eTest, ThePublishedDocumentIsServedFromTheWarmedSnapshot) {
  auto got = fx.send("GET", "/_vexlin-doc/document.json", "app.vuru.test");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(lower_names(got), kServedHeaders);
  EXPECT_EQ(boost::json::parse(got.body).at("project_id").as_string(), web_project().to_string());
  const std::string etag(got.header("etag").value_or(""));
  ASSERT_EQ(etag.size(), 66u);

  // If-None-Match compares weakly, so the W/ form of the tag still matches the strong one and
  // gives 304.
  auto not_modified = fx.send("GET", "/_vexlin-doc/document.json", "app.vuru.test", {{"If-None-Match", "W/" + etag}});
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_FALSE(not_modified.header("content-length"));
  EXPECT_TRUE(not_modified.body.empty());

  auto head = fx.send("HEAD", "/_vexlin-doc/document.json", "app.vuru.test");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  auto options = fx.send("OPTIONS", "/_vexlin-doc/document.json", "app.vuru.test");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.header("allow").value_or(""), "GET, HEAD, OPTIONS");

  // The refusal reaches the client as a 502 from the front, with the agent's error code in the
  // fake's own header.
  auto post = fx.send("POST", "/_vexlin-doc/document.json", "app.vuru.test");
  EXPECT_EQ(post.status, 502);
  EXPECT_EQ(post.header(kFakeErrorCodeHeader).value_or(""), "API_DOCUMENT_PATH_INVALID");

  auto page = fx.send("GET", "/_vexlin-doc/", "app.vuru.test");
  EXPECT_EQ(page.body, "<html>Web</html>");
  // The one render is the warm-up in the constructor of PublishedPortal; the six requests above
  // added none.
  EXPECT_EQ(published.renders, 1) << "no request decrypted or rendered again";
}

}  // namespace
}  // namespace vuru::test::tunnel
