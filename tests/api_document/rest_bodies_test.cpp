// The JSON forms of the document REST bodies, the server records passed through and the views.

#include "core/api_document/rest_bodies.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "core/api_document/service.hpp"

namespace vuru::core::api_document {
namespace {

// The same id stands in version_record with upper-case hex digits, so a body that prints this
// lower-case spelling has normalised what it read.
const Uuid kBodyVersion = Uuid::parse("0190a1b2-0000-7000-8000-0000000004a1").value();

// The changes text goes in just before the closing brace, so a non-empty argument has to begin
// with a comma, as in ,"display_label":"x". The base record has no display_label and carries an
// unknown member named extra, an upper-case id and timestamps with trailing zeros, which the read
// and write checks below rely on.
std::string version_record(std::string_view changes) {
  std::string text =
      R"({"id":"0190A1B2-0000-7000-8000-0000000004A1","document_id":"0190a1b2-0000-7000-8000-0000000004a2",)"
      R"("project_id":"0190a1b2-0000-7000-8000-0000000004a3","parent_version_id":null,"base_version_id":null,)"
      R"("version_sequence":3,"version_kind":1,"change_summary":null,"source_device_id":null,)"
      R"("source_device_name_snapshot":"pc","source_platform_snapshot":null,"editor_revision_snapshot":2,)"
      R"("content_format":1,"format_version":1,"version_content_hash":"ab","plaintext_content_size":9,)"
      R"("encrypted_object_hash":null,"encrypted_object_size":null,"encryption_format_version":null,)"
      R"("document_keyring_version":null,"group_count":1,"operation_count":0,"schema_count":0,"storage_status":1,)"
      R"("cloud_available":false,"uploaded_at":null,"client_modified_at":"2026-01-02T03:04:05.120+08:00",)"
      R"("registered_at":"2026-01-02T03:04:05.000Z","first_published_at":null,"is_cloud_head":true,)"
      R"("is_published":false,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z","extra":1)";
  return text + std::string(changes) + "}";
}

TEST(DocumentRestBodies, AbsentValuesAreLeftOutOrNullAsEachBodySays) {
  DocumentSyncSettingsBody sync;
  sync.expected_document_revision = 4;
  sync.sync_interval_seconds = 60;
  // The whole text is compared, so the check fixes the member order too and fails if an unset
  // member is written as null.
  EXPECT_EQ(json::to_text(sync).value(), R"({"expected_document_revision":4,"sync_interval_seconds":60})");

  DocumentPortalUpdateBody portal;
  portal.expected_document_revision = 1;
  portal.expected_editor_revision = 2;
  portal.portal_enabled = true;
  EXPECT_EQ(json::to_text(portal).value(),
            R"({"expected_document_revision":1,"expected_editor_revision":2,"portal_enabled":true})");

  // Here the absent id must still appear as null, because the key belongs to this body even when
  // nothing has been published before.
  EXPECT_EQ(json::to_text(DocumentPublishBody{1, 2, std::nullopt}).value(),
            R"({"expected_document_revision":1,"expected_editor_revision":2,"expected_published_version_id":null})");

  DocumentVersionCreateBody create;
  create.version_id = kBodyVersion;
  create.client_modified_at = Timestamp::parse_rfc3339("2026-01-02T03:04:05Z").value();
  const auto text = json::to_text(create).value();
  // Both treatments meet in one body: the two version links stay as null, while the loop below
  // searches for bare key names, so that even a null value for an encrypted-object key fails the
  // test.
  EXPECT_NE(text.find(R"("parent_version_id":null,"base_version_id":null)"), std::string::npos) << text;
  for (auto key : {"encrypted_object_hash", "encrypted_object_size", "encryption_format_version",
                   "document_keyring_version"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
}

TEST(DocumentRestBodies, VersionRecordsReadLenientlyAndWriteBackInOrder) {
  auto read = json::from_text<ProjectApiDocumentVersionResponse>(version_record(""));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->display_label);
  const auto text = json::to_text(*read).value();
  EXPECT_TRUE(text.starts_with(R"({"id":"0190a1b2-0000-7000-8000-0000000004a1","document_id":)")) << text;
  // Fractions lose their trailing zeros, .120 becoming .12 and .000 vanishing, while the +08:00
  // offset is kept and not converted to UTC.
  EXPECT_NE(text.find(R"("client_modified_at":"2026-01-02T03:04:05.12+08:00","registered_at":"2026-01-02T03:04:05Z")"),
            std::string::npos)
      << text;
  // The record never had this member; it was read as empty and is written back as null, so reading
  // and writing are not symmetrical here.
  EXPECT_NE(text.find(R"("display_label":null)"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);

  std::string without_upload = version_record("");
  // The member is cut out together with its comma, which keeps the text valid JSON. The refusal
  // therefore comes from the absent key: a null uploaded_at was accepted above, a missing one is
  // not.
  without_upload.erase(without_upload.find(R"("uploaded_at":null,)"), std::string_view(R"("uploaded_at":null,)").size());
  auto refused = json::from_text<ProjectApiDocumentVersionResponse>(without_upload);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("missing field `uploaded_at`")) << refused.error().text();
}

TEST(DocumentRestBodies, WorkspaceViewSortsTheContent) {
  DocumentWorkspaceView view;
  view.project_id = kBodyVersion;
  view.modified_at = "2026-01-02T03:04:05Z";
  // The content is parsed in its written order, b before a, so the sorted text expected below
  // comes from building the view and not from the parser.
  view.content = json::parse_value(R"({"b":1,"a":{"d":2,"c":3}})", json::MemberOrder::as_written).value();
  const auto text = boost::json::serialize(workspace_view_json(view));
  EXPECT_TRUE(text.starts_with(R"({"project_id":"0190a1b2-0000-7000-8000-0000000004a1","local_revision":0,)")) << text;
  // Sorting reaches nested objects as well, c before d inside a, and the content closes the view.
  EXPECT_TRUE(text.ends_with(R"("dirty":false,"content":{"a":{"c":3,"d":2},"b":1}})")) << text;
}

}  // namespace
}  // namespace vuru::core::api_document
