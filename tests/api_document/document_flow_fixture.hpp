/*
 * Signs an account in, gives it a project folder on disk and wires a real document service to the
 * fake server, so that derived tests can run whole document flows and then look at what was sent.
 * SetUp builds the parts in the order they depend on each other: the sign-in yields the user and
 * device ids, the project folder and the master key are stored under that user, and the service is
 * built from the session, keyring and workspace. Tests reach these parts through the protected
 * members, and the traffic helpers read the request list the fake has kept.
 */
#pragma once
// The document flows' fixture: a signed-in session against the fake service's TLS listener, a
// device that holds the account's active master key, a real content workspace with one project,
// the document service built as the application builds it (trusting the fake's CA), and the fake
// document service of that project.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <filesystem>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "core/api_document/model.hpp"
#include "core/api_document/server_calls.hpp"
#include "core/api_document/service.hpp"
#include "core/document_keyring/key_storage.hpp"
#include "core/document_keyring/service.hpp"
#include "tests/auth/auth_test_support.hpp"
#include "tests/fake_service/fake_documents.hpp"

namespace vuru::core::api_document::test {

using vuru::test::FakeDocuments;

class DocumentFlowTest : public auth::test::AuthTest {
 protected:
  // After a failed ASSERT here gtest skips the test body but still calls TearDown, with the later
  // pointers still null. TearDown therefore uses just fake_ and app_.
  void SetUp() override {
    start(true);
    const auto snapshot = sign_in();
    user_ = snapshot.user.id;
    device_ = snapshot.device.id;
    // A random name gives each test its own folder, so tests running side by side do not meet in
    // the same files.
    app_ = std::filesystem::temp_directory_path() / ("vuru-docflow-" + Uuid::v4().value().to_string());
    auto opened = content_workspace::ContentWorkspace::open_for_environment(app_, "production");
    ASSERT_TRUE(opened) << opened.error().display();
    workspace_ = std::move(opened).value();
    ASSERT_TRUE(workspace_->ensure_project_directory(user_, project_, "orders"));
    keyring_ = std::make_shared<document_keyring::DocumentKeyringService>(auth_, facility_);
    // The key is stored under the signed-in account, so user_ must be set before this step.
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    ASSERT_TRUE(document_keyring::save_master_key(keyring_->storage(), user_, keyring_id_, 1,
                                                  document_keyring::Secret32{std::span<const std::uint8_t, 32>(key)}));
    ApiDocumentServiceOptions options;
    options.extra_ca_pem = fake_.ca().certificate_pem();
    auto built = ApiDocumentService::build(auth_, keyring_, workspace_, facility_, std::move(options));
    ASSERT_TRUE(built) << built.error().display();
    service_ = std::move(built).value();
    docs_ = std::make_unique<FakeDocuments>(fake_, project_.to_string());
  }
  void TearDown() override {
    // The fake is stopped before the files go. The error_code overload keeps a failed removal from
    // throwing out of TearDown.
    fake_.stop();
    std::error_code ec;
    std::filesystem::remove_all(app_, ec);
  }

  DocumentSessionIdentity identity() const { return {user_, device_}; }

  // Saves the default workspace with `operations` extra operations (the file then exists, dirty).
  void save_workspace(int operations = 0) {
    // Two operations, for example, add op0 and op1 with the paths /orders/0 and /orders/1. They
    // name the group "default", which the default workspace already contains.
    auto ws = default_workspace(project_);
    for (int i = 0; i < operations; ++i) {
      ws.get_object()["operations"].get_array().push_back(boost::json::object{
          {"id", "op" + std::to_string(i)}, {"name", "Op " + std::to_string(i)}, {"group_id", "default"},
          {"method", "GET"}, {"path", "/orders/" + std::to_string(i)}});
    }
    auto saved = service_->save_workspace(user_, project_, std::move(ws));
    ASSERT_TRUE(saved) << saved.error().display();
  }

  // A failed load is recorded and a default record returned, so the caller's own checks still run.
  DocumentLocalMetadata metadata() {
    auto m = service_->load_local_metadata(user_, project_);
    EXPECT_TRUE(m) << m.error().display();
    return m ? *m : DocumentLocalMetadata{};
  }

  // "METHOD path" of the document and object requests, in order (session traffic left out).
  std::vector<std::string> document_traffic() {
    std::vector<std::string> out;
    for (const auto& r : fake_.rest().requests()) {
      if (r.path.starts_with("/api/v1/projects/") || r.path.starts_with("/objects/")) {
        std::string path = r.path;
        // Ids are taken out so that expected lists can be written as plain text: the project's
        // document path followed by "/x" becomes "doc/x", and a path under /objects/ becomes just
        // "object". A project path outside the document keeps its full form.
        const std::string base = docs_->document_path();
        if (path.starts_with(base)) path = "doc" + path.substr(base.size());
        if (path.starts_with("/objects/")) path = "object";
        out.push_back(r.method + " " + path);
      }
    }
    return out;
  }
  // The requests are copied out, so the result does not change when the fake receives more.
  std::vector<vuru::test::FakeRequest> requests_to(std::string_view method, std::string_view path_prefix) {
    std::vector<vuru::test::FakeRequest> out;
    for (const auto& r : fake_.rest().requests()) {
      if (r.method == method && r.path.starts_with(path_prefix)) out.push_back(r);
    }
    return out;
  }
  // The body must be a JSON object; Boost.JSON throws on other input. Keys come in the order the
  // object holds them.
  static std::vector<std::string> keys_of(const std::string& body) {
    std::vector<std::string> keys;
    const auto parsed = boost::json::parse(body);
    for (const auto& [key, value] : parsed.as_object()) keys.emplace_back(key);
    return keys;
  }
  // A document error gives its bare message, which tests can compare word for word; other kinds
  // fall back to their display text.
  static std::string doc_message(const CoreError& e) {
    if (const auto* d = e.get_if<errors::ApiDocument>()) return d->message;
    return e.display();
  }

  const Uuid project_ = Uuid::parse("0190a1b2-0000-7000-8000-00000000d0c5").value();
  const Uuid keyring_id_ = Uuid::parse("0190a1b2-0000-7000-8000-00000000c0de").value();
  Uuid user_;
  Uuid device_;
  std::filesystem::path app_;
  std::shared_ptr<content_workspace::ContentWorkspace> workspace_;
  std::shared_ptr<document_keyring::DocumentKeyringService> keyring_;
  std::shared_ptr<ApiDocumentService> service_;
  std::unique_ptr<FakeDocuments> docs_;
};

}  // namespace vuru::core::api_document::test
