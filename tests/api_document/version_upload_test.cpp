// The checkpoint against the fake document service over TLS: the request sequence with its
// bodies, the object PUT with exactly the authorisation's headers, the local files afterwards,
// the branch without upload, a save during the network steps, and every refusal before the PUT.

#include "core/api_document/version_upload.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/common/sha256.hpp"

#include "core/api_document/files.hpp"
#include "tests/api_document/document_flow_fixture.hpp"

namespace vuru::core::api_document::test {
namespace {

using vuru::test::FakeAnswer;
using vuru::test::run_to_completion;

// The names are compared as a vector, so their order in the request body counts as well as their
// presence. The list holds the 22 keys of a registration that asks for an upload; the test without
// upload derives its 18 by dropping four.
const std::vector<std::string> kUploadCreateKeys = {
    "expected_document_revision", "version_id", "idempotency_key", "parent_version_id", "base_version_id",
    "version_kind", "display_label", "change_summary", "editor_revision_snapshot", "content_format",
    "format_version", "version_content_hash", "plaintext_content_size", "encrypted_object_hash",
    "encrypted_object_size", "encryption_format_version", "document_keyring_version", "group_count",
    "operation_count", "schema_count", "client_modified_at", "request_cloud_upload"};

// Also compared in order, against the keys as they are iterated in the recorded device report.
const std::vector<std::string> kUploadReportKeys = {
    "expected_document_revision", "editor_revision_snapshot", "base_version_id", "local_head_version_id",
    "local_published_version_id", "workspace_plaintext_hash", "workspace_size", "workspace_state", "sync_status",
    "local_revision", "group_count", "operation_count", "schema_count", "client_modified_at", "last_error_code",
    "last_error_message"};

class VersionUpload : public DocumentFlowTest {
 protected:
  // Drives the upload coroutine to its end before returning, so a test can read traffic, files and
  // metadata straight afterwards. The default label has a space on each side on purpose: the
  // registration is expected to carry it trimmed.
  CoreResult<DocumentLocalVersion> checkpoint(bool upload, std::optional<std::string> label = " 发布前 ") {
    DocumentCheckpointCommandRequest request;
    request.version_kind = 2;
    request.display_label = std::move(label);
    request.request_cloud_upload = upload;
    return run_to_completion(upload_new_version(*service_, identity(), project_, request));
  }
};

TEST_F(VersionUpload, CheckpointWithUploadRunsTheWholeExchangeAndMarksTheVersionInTheCloud) {
  save_workspace(2);
  auto version = checkpoint(true);
  ASSERT_TRUE(version) << version.error().display();
  const std::string v = version->version_id.to_string();

  // Each write to the document has its own GET in front, because the revision may have moved since
  // the last one. The object PUT carries no revision and so has none. It sits between
  // authorisation and completion: completion may be reported only once the object is stored.
  EXPECT_EQ(document_traffic(),
            (std::vector<std::string>{"GET doc", "POST doc/versions", "GET doc",
                                      "POST doc/versions/" + v + "/upload-authorization", "PUT object", "GET doc",
                                      "POST doc/versions/" + v + "/upload-complete", "GET doc", "PUT doc/device-state"}));

  const auto create = requests_to("POST", docs_->document_path("/versions"));
  ASSERT_GE(create.size(), 1u);
  EXPECT_EQ(keys_of(create[0].body), kUploadCreateKeys);
  const auto created = boost::json::parse(create[0].body).as_object();
  EXPECT_EQ(created.at("idempotency_key").as_string(), "document:" + v);
  EXPECT_EQ(created.at("display_label"), "发布前");
  // The registration sends 3 and both later POSTs send 4: registering raises the document's
  // revision by one, while the authorisation leaves it alone. A client that reused its first read
  // would send 3 again and fail the body checks below.
  EXPECT_EQ(created.at("expected_document_revision"), 3);
  EXPECT_EQ(created.at("editor_revision_snapshot"), 5);
  EXPECT_EQ(created.at("operation_count"), 2);
  // Each write sends the revision read just before it.
  const auto authorize = requests_to("POST", docs_->document_path("/versions/" + v + "/upload-authorization"));
  ASSERT_EQ(authorize.size(), 1u);
  EXPECT_EQ(authorize[0].body, R"({"expected_document_revision":4})");
  const auto complete = requests_to("POST", docs_->document_path("/versions/" + v + "/upload-complete"));
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].body, R"({"expected_document_revision":4})");

  const auto puts = docs_->puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].is_tls);
  EXPECT_EQ(puts[0].version_id, v);
  EXPECT_EQ(puts[0].query, "signature=fake-signature");
  std::vector<std::string> extra;
  // Drops the three headers that belong to the HTTP exchange itself, so that what remains must be
  // exactly the authorised set, in order. Names are lower-cased first because header names ignore
  // case; an additional header of any other name would fail the comparison.
  for (const auto& [name, value] : puts[0].headers) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "host" || lower == "content-length" || lower == "user-agent") continue;
    extra.push_back(lower + ": " + value);
  }
  EXPECT_EQ(extra, (std::vector<std::string>{"content-type: application/octet-stream", "x-object-token: token-" + v}));

  const auto reports = docs_->device_reports();
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> report_keys;
  for (const auto& [key, value] : reports[0]) report_keys.emplace_back(key);
  EXPECT_EQ(report_keys, kUploadReportKeys);
  // 3 goes with a completed upload; the test that only registers expects 2 in the same field.
  EXPECT_EQ(reports[0].at("sync_status"), 3);
  EXPECT_EQ(reports[0].at("workspace_state"), 2);
  EXPECT_EQ(reports[0].at("local_head_version_id").as_string(), v);

  // The version file is the PUT's body and opens under its own binding.
  auto bytes = read_file(service_->version_file_path(user_, project_, version->version_id));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, puts[0].body);
  auto plain = service_->decrypt_package(user_, project_, "version:" + v, *bytes);
  ASSERT_TRUE(plain) << plain.error().display();
  // The content hash covers the decrypted bytes, not the encrypted file, which has its own hash in
  // encrypted_object_hash.
  EXPECT_EQ(sha256_hex(*plain), version->version_content_hash);
  // The binding string is part of what decryption checks: the same bytes that open as "version:"
  // plus the id must not open as the workspace, so one kind of file cannot stand in for the other.
  EXPECT_FALSE(service_->decrypt_package(user_, project_, "workspace", *bytes));

  EXPECT_TRUE(version->cloud_available);
  // The request carried the bare label, so the prefix shows that the returned version takes its
  // label from the service's answer rather than from the local input.
  EXPECT_EQ(version->display_label, "服务端：发布前");
  const auto m = metadata();
  EXPECT_FALSE(m.dirty);
  EXPECT_EQ(m.local_head_version_id, version->version_id);
  ASSERT_EQ(m.versions.size(), 1u);
  EXPECT_TRUE(m.versions[0].cloud_available);
}

TEST_F(VersionUpload, WithoutUploadTheRegistrationHasEighteenKeysAndNoObjectIsSent) {
  save_workspace();
  // A label of spaces only is empty after trimming and is sent as null, not as an empty string.
  auto version = checkpoint(false, std::string("   "));
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(document_traffic(),
            (std::vector<std::string>{"GET doc", "POST doc/versions", "GET doc", "PUT doc/device-state"}));
  const auto create = requests_to("POST", docs_->document_path("/versions"));
  ASSERT_EQ(create.size(), 1u);
  auto expected = kUploadCreateKeys;
  // Removes the four fields that describe the encrypted object, 22 - 4 = 18, and keeps the order
  // of the rest.
  std::erase_if(expected, [](const std::string& k) {
    return k == "encrypted_object_hash" || k == "encrypted_object_size" || k == "encryption_format_version" ||
           k == "document_keyring_version";
  });
  EXPECT_EQ(keys_of(create[0].body), expected);
  EXPECT_TRUE(boost::json::parse(create[0].body).at("display_label").is_null());
  EXPECT_TRUE(docs_->puts().empty());
  EXPECT_FALSE(version->cloud_available);
  // The version is still encrypted and written to its local file; only the request leaves the
  // object's fields out.
  EXPECT_FALSE(version->encrypted_object_hash.empty());
  EXPECT_TRUE(std::filesystem::exists(service_->version_file_path(user_, project_, version->version_id)));
  EXPECT_FALSE(metadata().dirty);
  EXPECT_EQ(docs_->device_reports().at(0).at("sync_status"), 2);
}

TEST_F(VersionUpload, ASaveDuringTheNetworkStepsLeavesTheWorkspaceUnsynchronised) {
  save_workspace();
  // The hook saves while the registration is under way, after the version's content was taken. The
  // added operation makes the workspace differ from that content: the metadata ends with one
  // operation, the version with none.
  docs_->on_register([this] {
    auto ws = default_workspace(project_);
    ws.get_object()["operations"].get_array().push_back(boost::json::object{
        {"id", "late"}, {"name", "Late"}, {"group_id", "default"}, {"method", "GET"}, {"path", "/late"}});
    ASSERT_TRUE(service_->save_workspace(user_, project_, std::move(ws)));
  });
  const auto saved_hash = [this] { return metadata().workspace_plaintext_hash; };
  auto version = checkpoint(true);
  ASSERT_TRUE(version) << version.error().display();
  const auto m = metadata();
  // The head moves to the new version, yet dirty must stay set, since clearing it would hide the
  // later save from the next checkpoint.
  EXPECT_TRUE(m.dirty);
  EXPECT_EQ(m.local_head_version_id, version->version_id);
  EXPECT_NE(m.workspace_plaintext_hash, version->version_content_hash);
  EXPECT_EQ(m.workspace_plaintext_hash, saved_hash());
  EXPECT_EQ(m.operation_count, 1u);
  EXPECT_EQ(version->operation_count, 0u);
}

TEST_F(VersionUpload, RefusedAuthorisationsNeverReachTheObjectStore) {
  struct Case {
    std::string name;
    std::function<void(boost::json::object&)> alter;
    std::string message;
  };
  // An expiry equal to the fixture's current time is already too late; the authorisation must end
  // strictly after it.
  const std::string expiry_now = now_.format_rfc3339().value();
  // Each case changes one thing in an otherwise valid authorisation, and the message tells which
  // check refused it: fields that disagree with the version, the URL, or the headers.
  const std::vector<Case> cases = {
      {"lower-case method", [](boost::json::object& a) { a["method"] = "put"; }, std::string(kObjectMismatchMessage)},
      {"expires now", [&](boost::json::object& a) { a["expires_at"] = expiry_now; }, std::string(kObjectMismatchMessage)},
      {"upper-case hash",
       [](boost::json::object& a) {
         std::string h(a["encrypted_object_hash"].as_string());
         for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // Same digest, other letter case: the hash is compared as exact text.
         a["encrypted_object_hash"] = h;
       },
       std::string(kObjectMismatchMessage)},
      {"size + 1", [](boost::json::object& a) { a["encrypted_object_size"] = a["encrypted_object_size"].to_number<std::uint64_t>() + 1; },
       std::string(kObjectMismatchMessage)},
      {"another version", [](boost::json::object& a) { a["version_id"] = vuru::test::new_fake_id(); }, std::string(kObjectMismatchMessage)},
      {"plain http",
       [](boost::json::object& a) {
         std::string u(a["url"].as_string());
         // Cutting five characters removes "https" and keeps "://" and the rest, so only the
         // scheme changes.
         a["url"] = "http" + u.substr(5);
       },
       std::string(kUnsafeObjectUrlMessage)},
      {"user info",
       [](boost::json::object& a) {
         std::string u(a["url"].as_string());
         a["url"] = "https://user:pw@" + u.substr(8);
       },
       std::string(kUnsafeObjectUrlMessage)},
      {"bare fragment", [](boost::json::object& a) { a["url"] = std::string(a["url"].as_string()) + "#"; },
       std::string(kUnsafeObjectUrlMessage)},
      {"authorization header", [](boost::json::object& a) { a["required_headers"].as_object()["Authorization"] = "Bearer x"; },
       std::string(kUnsafeObjectHeaderMessage)},
      {"host header", [](boost::json::object& a) { a["required_headers"].as_object()["HOST"] = "elsewhere"; },
       std::string(kUnsafeObjectHeaderMessage)},
  };
  save_workspace();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    docs_->alter_authorization(c.alter);
    auto version = checkpoint(true);
    ASSERT_FALSE(version);
    EXPECT_EQ(doc_message(version.error()), c.message);
    // The recorded PUTs add up over the loop, so a single one that got through would fail its own
    // case and the later ones too.
    EXPECT_TRUE(docs_->puts().empty());
  }
}

TEST_F(VersionUpload, AnObjectStoreRefusalFailsWithItsStatusAndKeepsTheLocalHead) {
  save_workspace();
  docs_->answer_next_put(FakeAnswer::empty(403));
  auto version = checkpoint(true);
  ASSERT_FALSE(version);
  EXPECT_EQ(doc_message(version.error()), "文档加密对象上传失败：HTTP 403");
  // One PUT in total: a 403 is not tried again.
  EXPECT_EQ(docs_->puts().size(), 1u);
  const auto m = metadata();
  ASSERT_EQ(m.versions.size(), 1u);
  // The version was registered and stored before the PUT, so it remains the local head with
  // cloud_available false, and no upload-complete is sent for it.
  EXPECT_EQ(m.local_head_version_id, m.versions[0].version_id);
  EXPECT_FALSE(m.versions[0].cloud_available);
  EXPECT_TRUE(requests_to("POST", docs_->document_path("/versions/" + m.versions[0].version_id.to_string() +
                                                       "/upload-complete"))
                  .empty());
}

TEST_F(VersionUpload, KindAndRecordChecksComeBeforeAnyWrite) {
  // Values just outside the accepted kinds at either end; checkpoint() uses 2, which passes.
  for (std::uint32_t kind : {0u, 7u}) {
    DocumentCheckpointCommandRequest request;
    request.version_kind = kind;
    auto r = run_to_completion(upload_new_version(*service_, identity(), project_, request));
    ASSERT_FALSE(r);
    EXPECT_EQ(doc_message(r.error()), "文档版本类型无效");
  }
  // Not even the GET was sent, so the kind is checked before any network step.
  EXPECT_TRUE(document_traffic().empty());
  docs_->set_uninitialized();
  auto r = checkpoint(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(doc_message(r.error()), "项目文档尚未初始化");
  // The missing document shows only in the answer to the first GET, and the run ends there without
  // registering anything.
  EXPECT_EQ(document_traffic(), std::vector<std::string>{"GET doc"});
}

}  // namespace
}  // namespace vuru::core::api_document::test
