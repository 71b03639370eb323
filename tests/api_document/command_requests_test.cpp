// The document command arguments as the front end sends them under `request`.

#include "core/api_document/command_requests.hpp"

#include <gtest/gtest.h>

namespace vuru::core::api_document {
namespace {

// Gives an empty string when the text reads as T and the reader's message otherwise. Text that is
// not JSON at all is marked "parse: ", so a test that looks for the start of a field message
// cannot pass on a typo in its own JSON.
template <class T>
std::string reading_error(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return "parse: " + value.error().text();
  auto read = json::from_value<T>(*value);
  return read ? std::string() : read.error().text();
}

// The text must be valid JSON, as the parse result is unwrapped unchecked. A refused read is
// recorded as a failure and gives a default T, so the test runs on to its other checks.
template <class T>
T read_ok(std::string_view text) {
  auto read = json::from_value<T>(json::parse_value(text).value());
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().text());
  return read ? std::move(read).value() : T{};
}

TEST(DocumentCommandRequests, MissingFieldsInDeclarationOrderAndIgnoredKeys) {
  // With both fields absent the first declared is named; once target_path is there, format is
  // named.
  EXPECT_TRUE(reading_error<DocumentExportCommandRequest>("{}").starts_with("missing field `target_path`"));
  EXPECT_TRUE(reading_error<DocumentExportCommandRequest>(R"({"target_path":"/x"})").starts_with("missing field `format`"));
  // Keys are matched by exact case, so "Selected_Path" is just another unknown key and the real
  // field still counts as missing.
  EXPECT_TRUE(reading_error<DocumentImportPathCommandRequest>(R"({"Selected_Path":"/x","projectId":"p"})")
                  .starts_with("missing field `selected_path`"));
  // An array is read by position, and its length must match the fields: one element fills
  // selected_path, while none or two are refused, like a bare string.
  EXPECT_EQ(read_ok<DocumentImportPathCommandRequest>(R"(["/x"])").selected_path, "/x");
  EXPECT_FALSE(reading_error<DocumentImportPathCommandRequest>("[]").empty());
  EXPECT_FALSE(reading_error<DocumentImportPathCommandRequest>(R"(["/x","/y"])").empty());
  EXPECT_FALSE(reading_error<DocumentImportPathCommandRequest>(R"("/x")").empty());
  EXPECT_EQ(read_ok<DocumentImportPathCommandRequest>(R"({"selected_path":""})").selected_path, "");
}

TEST(DocumentCommandRequests, NumbersOptionalsAndEnumerations) {
  const auto editor = read_ok<DocumentEditorCommandRequest>(
      R"({"expected_document_revision":3,"expected_editor_revision":1,"target_device_id":null})");
  EXPECT_EQ(editor.expected_document_revision, 3u);
  EXPECT_FALSE(editor.target_device_id);
  // Revisions are unsigned whole numbers: -1 must not wrap round and 1.5 must not be cut to 1.
  for (auto bad : {R"({"expected_document_revision":-1,"expected_editor_revision":1})",
                   R"({"expected_document_revision":1.5,"expected_editor_revision":1})"}) {
    EXPECT_FALSE(reading_error<DocumentEditorCommandRequest>(bad).empty()) << bad;
  }
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold. The largest value that fits,
  // 4294967295, is read below.
  EXPECT_FALSE(reading_error<DocumentInitializeCommandRequest>(
                   R"({"sync_enabled":true,"sync_interval_seconds":4294967296})")
                   .empty());
  EXPECT_FALSE(
      reading_error<DocumentInitializeCommandRequest>(R"({"sync_enabled":true,"sync_interval_seconds":300.5})").empty());
  EXPECT_EQ(read_ok<DocumentInitializeCommandRequest>(R"({"sync_enabled":true,"sync_interval_seconds":4294967295})")
                .sync_interval_seconds,
            4294967295u);

  const auto portal = read_ok<DocumentPortalCommandRequest>(
      R"({"expected_document_revision":1,"expected_editor_revision":2,"portal_enabled":null,"access_password_enabled":false})");
  // The null leaves portal_enabled empty, while the explicit false has to arrive as a value: an
  // empty optional does not compare equal to false.
  EXPECT_FALSE(portal.portal_enabled);
  EXPECT_EQ(portal.access_password_enabled, false);

  EXPECT_EQ(read_ok<DocumentExportCommandRequest>(R"({"target_path":"/x","format":"markdown"})").format,
            DocumentExportFormat::markdown);
  // A variant may also come as an object with the variant name as its one key and null as the
  // payload.
  EXPECT_EQ(read_ok<DocumentExportCommandRequest>(R"({"target_path":"/x","format":{"markdown":null}})").format,
            DocumentExportFormat::markdown);
  EXPECT_TRUE(reading_error<DocumentExportCommandRequest>(R"({"target_path":"/x","format":"Markdown"})")
                  .starts_with("unknown variant `Markdown`"));
  EXPECT_TRUE(reading_error<DocumentImportApplyCommandRequest>(R"({"selected_path":"/x","mode":"append"})")
                  .starts_with("unknown variant `append`"));
}

TEST(DocumentCommandRequests, SnippetSessionHeaders) {
  // A header may be an object, whose extra key "x" is ignored, or a pair of name and value. Both
  // forms must give the same list.
  const auto as_objects = read_ok<DocumentSnippetCommandRequest>(
      R"({"operation_id":"o","base_url":"","language":"curl","session_headers":[{"name":"A","value":"1","x":0}]})");
  const auto as_pairs = read_ok<DocumentSnippetCommandRequest>(
      R"({"operation_id":"o","base_url":"","language":"curl","session_headers":[["A","1"]]})");
  EXPECT_EQ(as_objects.session_headers, as_pairs.session_headers);
  EXPECT_TRUE(read_ok<DocumentSnippetCommandRequest>(
                  R"({"operation_id":"o","base_url":"","language":"php_curl","session_headers":[]})")
                  .session_headers.empty());
  // The list may be empty, but it is not optional, so null is refused.
  EXPECT_FALSE(reading_error<DocumentSnippetCommandRequest>(
                   R"({"operation_id":"o","base_url":"","language":"curl","session_headers":null})")
                   .empty());
}

}  // namespace
}  // namespace vuru::core::api_document
