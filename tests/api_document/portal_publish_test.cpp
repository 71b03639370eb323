// Publishing a checkpointed version against the fake document service, and serving the portal
// from the snapshot the publish warmed: the refusal that rolls the claim back, the accepted
// publish, the ten headers of a resource, the conditional, HEAD, OPTIONS and refused methods, and
// a portal event that names a version this device never published.

#include "core/api_document/portal_publish.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/api_document/agent_documents.hpp"
#include "core/api_document/files.hpp"
#include "core/api_document/version_upload.hpp"
#include "tests/api_document/document_flow_fixture.hpp"

namespace vuru::core::api_document::test {
namespace {

using vuru::test::run_to_completion;

// Takes a version from checkpoint through publish to the portal, with a fake document service on
// one side and a counting renderer on the other. The helpers save and upload a version, publish it
// and build the matching portal request; the server then answers from what the publish left
// behind. Metadata, device reports and the render count show whether a claim was kept, withdrawn
// or never served. A request takes its document id and revision from the fake service when it is
// built, so it has to be made after the publish it is meant for.
class PortalPublish : public DocumentFlowTest {
 protected:
  void SetUp() override {
    // The test framework calls just the override, so the base fixture has to be set up explicitly,
    // before anything here relies on it.
    DocumentFlowTest::SetUp();
    // The stub writes project name, version label and operation count into the page, so a test can
    // tell what it was given. Counting the calls is what separates a cached answer from a fresh
    // rendering.
    renderer_ = [this](const boost::json::value& workspace, const document_exchange::PortalPageInfo& info)
        -> CoreResult<PortalRendering> {
      ++renders_;
      return PortalRendering{"<html>" + info.project_name + "|" + info.version_label + "|" +
                                 std::to_string(workspace.at("operations").as_array().size()) + "</html>",
                             "default-src 'none'", R"({"openapi":"3.1.0"})"};
    };
  }

  Uuid checkpointed_version() {
    save_workspace(1);
    DocumentCheckpointCommandRequest request;
    request.version_kind = 3;
    request.request_cloud_upload = true;
    auto version = run_to_completion(upload_new_version(*service_, identity(), project_, request));
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // here and a default Uuid goes back. The streamed error is evaluated only on failure, so a
    // good result is never asked for its error.
    EXPECT_TRUE(version) << version.error().display();
    return version ? version->version_id : Uuid{};
  }

  CoreResult<DocumentProjectOverview> publish_it(const Uuid& version) {
    return run_to_completion(publish_local_version(service_, identity(), project_, version, renderer_));
  }

  // Starts from the fake service's current document id and revision; a test that needs another
  // revision overwrites the field afterwards.
  tunnel_http::PortalRequest portal_request(std::string method, std::string path, const Uuid& version) {
    tunnel_http::PortalRequest r;
    r.method = std::move(method);
    r.public_path_and_query = std::move(path);
    r.project_id = project_.to_string();
    r.document_id = docs_->document_id();
    r.document_version_id = version.to_string();
    r.document_portal_revision = docs_->portal_revision();
    return r;
  }

  // Keeps the order and any repeats, so comparing with a list also checks the sequence of the
  // headers.
  static std::vector<std::string> header_names(const tunnel_http::PortalResponse& response) {
    std::vector<std::string> names;
    for (const auto& [name, value] : response.headers) names.push_back(name);
    return names;
  }

  PortalRenderer renderer_;
  // Atomic so that the count stays right even when a rendering runs on another thread.
  std::atomic<int> renders_{0};
};

// The order matters: the tests read content-type at index 0, etag at 2 and content-length at 9,
// and drop the last name to get the list for a 304.
const std::vector<std::string> kPortalHeaders = {
    "content-type", "cache-control", "etag", "allow", "x-content-type-options", "referrer-policy",
    "x-frame-options", "permissions-policy", "content-security-policy", "content-length"};

TEST_F(PortalPublish, ARefusedPublishPutsTheClaimBackOnDiskAndReportsTwice) {
  const Uuid version = checkpointed_version();
  // The checkpoint may have sent reports already, so the test counts from here.
  const std::size_t reports_before = docs_->device_reports().size();
  // Set after the checkpoint, directly before the publish it is meant to refuse.
  docs_->refuse_next_publish(409, "REVISION_CONFLICT");
  auto published = publish_it(version);
  ASSERT_FALSE(published);
  const auto* api = published.error().get_if<errors::Api>();
  ASSERT_NE(api, nullptr) << published.error().display();
  EXPECT_EQ(api->status, 409);
  EXPECT_FALSE(metadata().local_published_version_id);
  const auto reports = docs_->device_reports();
  ASSERT_EQ(reports.size(), reports_before + 2);
  // The first report carries the claim and the second withdraws it with null, so the service is
  // not left believing that this device serves the version.
  EXPECT_EQ(reports[reports_before].at("local_published_version_id").as_string(), version.to_string());
  EXPECT_TRUE(reports[reports_before + 1].at("local_published_version_id").is_null());
  // A refused publish must not spend a rendering.
  EXPECT_EQ(renders_, 0);
}

TEST_F(PortalPublish, AnAcceptedPublishServesTheWarmedSnapshotWithItsHeaders) {
  const Uuid version = checkpointed_version();
  auto published = publish_it(version);
  ASSERT_TRUE(published) << published.error().display();
  EXPECT_EQ(published->local_published_version_id, version);
  EXPECT_EQ(docs_->published_version_id(), version.to_string());
  const auto m = metadata();
  EXPECT_EQ(m.local_portal_revision, docs_->portal_revision());
  EXPECT_EQ(m.local_document_id->to_string(), docs_->document_id());
  EXPECT_EQ(m.versions.at(0).project_name_snapshot, "Orders");
  EXPECT_EQ(renders_, 1) << "the publish warms one snapshot";

  DocumentPortalServer server(service_, renderer_);
  // The query string must not affect which resource is found. The last argument is the response
  // limit, here 1 MiB.
  auto get = server.serve(user_, portal_request("GET", "/_vexlin-doc/document.json?x=1", version), 1 << 20);
  ASSERT_TRUE(get) << get.error().display();
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(header_names(*get), kPortalHeaders);
  EXPECT_EQ(get->headers[0].second, "application/json; charset=utf-8");
  // The length is counted in bytes of the body, as std::string::size gives it.
  EXPECT_EQ(get->headers[9].second, std::to_string(get->body.size()));
  EXPECT_EQ(boost::json::parse(get->body).at("operations").as_array().size(), 1u);
  const std::string etag = get->headers[2].second;
  EXPECT_EQ(etag.size(), 66u);

  // The stub's format makes the inputs visible: project name, the label for version kind 3 and the
  // one saved operation.
  auto page = server.serve(user_, portal_request("GET", "/_vexlin-doc", version), 1 << 20);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<html>Orders|正式发布版本|1</html>");

  auto conditional = portal_request("GET", "/_vexlin-doc/document.json", version);
  // The stored tag already has its quotes, so the header reads "other", W/"...". A match therefore
  // needs the whole list to be searched and the weak prefix to be ignored.
  conditional.headers.emplace_back("If-None-Match", "\"other\", W/" + etag);
  auto not_modified = server.serve(user_, conditional, 1 << 20);
  ASSERT_TRUE(not_modified);
  EXPECT_EQ(not_modified->status, 304);
  EXPECT_TRUE(not_modified->body.empty());
  // A 304 has the same headers in the same order, less content-length.
  EXPECT_EQ(header_names(*not_modified), std::vector<std::string>(kPortalHeaders.begin(), kPortalHeaders.end() - 1));

  auto head = server.serve(user_, portal_request("HEAD", "/_vexlin-doc/document.json", version), 1 << 20);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // HEAD sends no body but still states the length that GET would send.
  EXPECT_EQ(head->headers.back().second, std::to_string(get->body.size()));

  auto options = server.serve(user_, portal_request("OPTIONS", "/_vexlin-doc/document.json", version), 1 << 20);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 204);
  EXPECT_EQ(options->headers.size(), 9u);

  auto post = server.serve(user_, portal_request("POST", "/_vexlin-doc/document.json", version), 1 << 20);
  ASSERT_FALSE(post);
  // The path is one that GET serves, so it is the method that is refused, although the code speaks
  // of the path.
  EXPECT_EQ(post.error().code(), "API_DOCUMENT_PATH_INVALID");
  // One byte less than the body needs, the tightest limit that must fail.
  auto too_big = server.serve(user_, portal_request("GET", "/_vexlin-doc/document.json", version), get->body.size() - 1);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(doc_message(too_big.error()), "Portal 文档超过当前响应限制");
  // A trailing slash makes this a different, unknown resource.
  auto missing = server.serve(user_, portal_request("GET", "/_vexlin-doc/openapi.json/", version), 1 << 20);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "API_DOCUMENT_RESOURCE_NOT_FOUND");

  EXPECT_EQ(renders_, 1) << "every answer came from the warmed snapshot";
}

TEST_F(PortalPublish, APortalEventNamingAVersionThisDeviceDidNotPublishIsNotServed) {
  const Uuid published_here = checkpointed_version();
  ASSERT_TRUE(publish_it(published_here));
  // Another version of this device, never published here, that the service now names.
  DocumentCheckpointCommandRequest request;
  request.version_kind = 3;
  auto other = run_to_completion(upload_new_version(*service_, identity(), project_, request));
  ASSERT_TRUE(other);
  // An event for the version this device claims keeps the claim.
  control::DocumentPortalChange change{user_, project_, Uuid::parse(docs_->document_id()).value(), true,
                                       published_here, docs_->portal_revision() + 1, 99};
  ASSERT_TRUE(apply_portal_state_change(*service_, change));
  EXPECT_EQ(metadata().local_published_version_id, published_here);

  // Only the version changes; the revision stays that of the event before, so losing the claim
  // does not depend on a higher revision.
  change.published_version_id = other->version_id;
  ASSERT_TRUE(apply_portal_state_change(*service_, change));
  const auto m = metadata();
  // The local claim is dropped while the server's side of the metadata takes the new version, and
  // the two must not be mixed up: the device can serve only what it published.
  EXPECT_FALSE(m.local_published_version_id);
  EXPECT_EQ(m.server->published_version_id, other->version_id);
  EXPECT_EQ(m.local_portal_revision, change.portal_revision);

  auto request_other = portal_request("GET", "/_vexlin-doc", other->version_id);
  // portal_request filled in the service's revision, which is lower than the event's. With the
  // matching one set, a stale revision cannot be the reason for the refusal.
  request_other.document_portal_revision = change.portal_revision;
  DocumentPortalServer server(service_, renderer_);
  auto served = server.serve(user_, request_other, 1 << 20);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().code(), "API_DOCUMENT_NOT_READY");
}

// Credential-like values in every place the page redacts: field examples of the five lists,
// example query and header entries, and schema examples of credential-like properties.
boost::json::value workspace_with_secrets(const Uuid& project) {
  auto ws = default_workspace(project);
  // Each planted value has its own number, so a failed search names the place it came from. The
  // page entries with the value 7 are ordinary data among them.
  ws.get_object()["operations"].get_array().push_back(boost::json::parse(R"({
    "id": "login", "name": "Login", "group_id": "default", "method": "POST", "path": "/sessions/{token}",
    "path_fields": [{"id": "p1", "name": "token", "type": "string", "required": true, "example": "SECRET-PATH-01"}],
    "query_fields": [{"id": "q1", "name": "api_key", "type": "string", "example": "SECRET-QUERY-02"},
                     {"id": "q2", "name": "page", "type": "integer", "example": "7"}],
    "header_fields": [{"id": "h1", "name": "X-Access-Token", "type": "string", "example": "SECRET-HEADER-03"},
                      {"id": "h2", "name": "Authorization", "type": "string", "example": "Bearer SECRET-HEADER-04"}],
    "body_fields": [{"id": "b1", "name": "password", "type": "string", "example": "SECRET-BODY-05"}],
    "response_fields": [{"id": "r1", "name": "refresh_token", "type": "string", "example": "SECRET-RESPONSE-06"}],
    "request_schema": {"type": "object", "properties": {
      "client_secret": {"type": "string", "example": "SECRET-SCHEMA-07", "default": "SECRET-SCHEMA-08"}}},
    "response_schema": {"type": "object", "properties": {"session": {"type": "object", "properties": {
      "access_token": {"type": "string", "examples": ["SECRET-SCHEMA-09"]}}}}},
    "examples": [{"id": "e1", "name": "imported", "source": "imported",
      "request": {"query": [{"name": "token", "value": "SECRET-EXAMPLE-10"}, {"name": "page", "value": "7"}],
                  "headers": [{"name": "X-Api-Key", "value": "SECRET-EXAMPLE-11"}], "body": null},
      "response": {"status_code": 200, "headers": [{"name": "X-Session-Token", "value": "SECRET-EXAMPLE-12"}],
                   "body": null}}]
  })"));
  // A shared schema sits outside the operations, and its property is spelled in camel case, unlike
  // the api_key field above.
  ws.get_object()["schemas"].get_array().push_back(boost::json::parse(R"({"id": "m1", "name": "Credentials",
    "schema": {"type": "object", "properties": {"apiKey": {"type": "string", "example": "SECRET-MODEL-13"}}}})"));
  return ws;
}

TEST_F(PortalPublish, NoResourceServesWhatThePageRedacts) {
  auto saved = service_->save_workspace(user_, project_, workspace_with_secrets(project_));
  ASSERT_TRUE(saved) << saved.error().display();
  // The secrets the saved (and so the published) workspace still holds: the test is about these.
  const std::string stored = boost::json::serialize(saved->content);
  std::vector<std::string> secrets;
  for (const char* secret : {"SECRET-PATH-01", "SECRET-QUERY-02", "SECRET-HEADER-03", "SECRET-HEADER-04", "SECRET-BODY-05",
                             "SECRET-RESPONSE-06", "SECRET-SCHEMA-07", "SECRET-SCHEMA-08", "SECRET-SCHEMA-09",
                             "SECRET-EXAMPLE-10", "SECRET-EXAMPLE-11", "SECRET-EXAMPLE-12", "SECRET-MODEL-13"}) {
    // A value already dropped on saving could never appear in a response and would make the later
    // search prove nothing, so only those still stored are kept.
    if (stored.find(secret) != std::string::npos) secrets.emplace_back(secret);
  }
  // Of 13 planted values at least 11 must still be stored; number 12 is expected to be gone.
  ASSERT_GE(secrets.size(), 11u) << stored;
  // A response example's header named as a credential is not even saved.
  EXPECT_EQ(stored.find("SECRET-EXAMPLE-12"), std::string::npos) << stored;

  DocumentCheckpointCommandRequest request;
  request.version_kind = 3;
  request.request_cloud_upload = true;
  auto version = run_to_completion(upload_new_version(*service_, identity(), project_, request));
  ASSERT_TRUE(version) << version.error().display();
  // No renderer is passed here or to the server below, so the default rendering is under test and
  // not the stub.
  auto published = run_to_completion(publish_local_version(service_, identity(), project_, version->version_id));
  ASSERT_TRUE(published) << published.error().display();

  DocumentPortalServer server(service_);
  for (const std::string path : {"/_vexlin-doc", "/_vexlin-doc/", "/_vexlin-doc/document.json", "/_vexlin-doc/openapi.json"}) {
    SCOPED_TRACE(path);
    // Allows 16 MiB, as the default page may be larger than the stub's.
    auto served = server.serve(user_, portal_request("GET", path, version->version_id), 16 << 20);
    ASSERT_TRUE(served) << served.error().display();
    ASSERT_EQ(served->status, 200);
    const std::string& body = served->body;
    for (const auto& secret : secrets) EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    // Shows that a marker was put in place of the values, and not merely that they are absent.
    EXPECT_NE(body.find("redacted"), std::string::npos);
    if (path.ends_with(".json")) {
      const auto parsed = boost::json::parse(body);
      if (path.ends_with("openapi.json")) {
        EXPECT_EQ(parsed.at("openapi"), "3.1.0");
        // The token in the path template is a parameter name, not a value, so redaction must leave
        // it alone.
        EXPECT_TRUE(parsed.at("paths").as_object().contains("/sessions/{token}"));
      } else {
        EXPECT_TRUE(validate_workspace(project_, parsed)) << "document.json is still a valid workspace";
        EXPECT_EQ(parsed.at("operations").as_array().size(), 1u);
      }
    } else {
      EXPECT_TRUE(body.starts_with("<!doctype html>"));
    }
    // What is not credential-like is served as stored.
    EXPECT_NE(body.find("Credentials"), std::string::npos);
  }
}

TEST_F(PortalPublish, ATamperedVersionFileIsRefusedBeforeAnythingIsRendered) {
  const Uuid version = checkpointed_version();
  ASSERT_TRUE(publish_it(version));
  // Without this the warmed snapshot could answer and the changed file would never be read.
  service_->evict_project_cache(user_, project_);
  const auto path = service_->version_file_path(user_, project_, version);
  auto bytes = read_file(path).value();
  // Flips one bit in the middle of the file and keeps its length, so it takes a check of the
  // content to notice.
  bytes[bytes.size() / 2] ^= 1;
  ASSERT_TRUE(write_file_atomic(path, bytes));
  // The publish has already rendered once, so the count is compared with this value and not with
  // zero.
  const int before = renders_;
  auto served = DocumentPortalServer(service_, renderer_).serve(user_, portal_request("GET", "/_vexlin-doc", version), 1 << 20);
  ASSERT_FALSE(served);
  EXPECT_EQ(doc_message(served.error()), "Portal 发布版本密文摘要校验失败");
  EXPECT_EQ(renders_, before);
}

}  // namespace
}  // namespace vuru::core::api_document::test
