// The portal page: escaping of a hostile document, the policy hashes of the inline blocks,
// redaction of credentials, snippets keyed by trimmed ids, and an operation whose snippets
// fail shown without them. With Chromium and playwright-core present, the page is loaded and
// checked in a headless browser.

#include "core/document_exchange/portal_page.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/credentials/names.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/importers.hpp"
#include "core/document_exchange/openapi_export.hpp"
#include "core/document_exchange/portal_assets.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::fixture_path;
using testing::parse;

const PortalPageInfo kHostileInfo{" A & <B> ", "  ", "", "javascript:alert(9)"};

// The text between the n-th `open` tag and the next `close` tag.
std::string inline_block(const std::string& html, std::string_view open, std::string_view close, int n) {
  std::size_t pos = 0;
  for (int i = 0; i <= n; ++i) {
    pos = html.find(open, pos);
    if (pos == std::string::npos) return "<missing>";
    pos += open.size();
  }
  const auto end = html.find(close, pos);
  return html.substr(pos, end - pos);
}

boost::json::value portal_data(const std::string& html) {
  std::string script = inline_block(html, "<script>", "</script>", 0);
  const std::string prefix = "window.__VEXLIN_PORTAL__=";
  EXPECT_TRUE(script.starts_with(prefix));
  script = script.substr(prefix.size(), script.size() - prefix.size() - 1);
  return parse(script);
}

TEST(PortalPage, HostileDocumentIsEscapedRedactedAndHashed) {
  const auto document = parse(testing::read_text(fixture_path("hostile_workspace.json")));
  auto page = build_portal_page(document, kHostileInfo);
  ASSERT_TRUE(page) << testing::message_of(page);
  const auto& html = page->html;

  // Exactly three inline blocks and nothing from the data outside the data script.
  EXPECT_EQ(html.find("<title>A &amp; &lt;B&gt; · &lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;</title>"),
            html.find("<title>"));
  const std::string data_script = inline_block(html, "<script>", "</script>", 0);
  EXPECT_EQ(data_script.find('<'), std::string::npos);
  EXPECT_EQ(data_script.find('>'), std::string::npos);
  EXPECT_EQ(data_script.find('&'), std::string::npos);
  EXPECT_EQ(data_script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(data_script.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_NE(data_script.find("\\u003c/script\\u003e"), std::string::npos);
  EXPECT_EQ(inline_block(html, "<script>", "</script>", 1), std::string(portal_page_script()));
  EXPECT_EQ(inline_block(html, "<style>", "</style>", 0), std::string(portal_page_stylesheet()));
  EXPECT_EQ(page->content_security_policy,
            "default-src 'none'; script-src 'sha256-" + csp_hash(data_script) + "' 'sha256-" + csp_hash(portal_page_script()) +
                "'; style-src 'sha256-" + csp_hash(portal_page_stylesheet()) +
                "'; img-src data:; connect-src 'none'; object-src 'none'; media-src 'none'; frame-src 'none'; "
                "worker-src 'none'; manifest-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
  EXPECT_EQ(html.find("<meta http-equiv"), std::string::npos);

  const auto data = portal_data(html);
  EXPECT_EQ(data.at("portal_schema_version"), 2);
  EXPECT_EQ(data.at("project").at("name"), "A & <B>");
  EXPECT_EQ(data.at("project").at("version"), "正式发布版本");
  EXPECT_EQ(data.at("product").at("name"), "Vexlin Vuru");
  EXPECT_EQ(data.at("origin_placeholder").as_string(), kPortalOriginToken);
  const auto& op = data.at("operations").at(0);
  // Stored ids and values stay; credential-like entries and field examples are redacted.
  EXPECT_EQ(op.at("id"), " op1 ");
  EXPECT_EQ(op.at("query_fields").at(0).at("example"), "<redacted>");
  EXPECT_EQ(op.at("header_fields").at(0).at("example"), "<redacted>");
  EXPECT_EQ(op.at("header_fields").at(1).at("example"), "</script>");
  EXPECT_EQ(op.at("examples").at(0).at("request").at("query").at(0).at("value"), "<redacted>");
  EXPECT_EQ(op.at("examples").at(0).at("request").at("query").at(1).at("value"), "1");
  EXPECT_EQ(op.at("examples").at(0).at("request").at("headers").at(0).at("value"), "<redacted>");
  // So are the examples of credential-like schema properties, which the page shows as redacted.
  EXPECT_EQ(op.at("response_schema").at("properties").at("clientSecret").at("example"), "<redacted>");
  EXPECT_EQ(op.at("response_schema").at("properties").at("name").at("example"), "<svg onload=alert(6)>");
  EXPECT_EQ(html.find("s3cr3t"), std::string::npos);

  // Snippets: keyed by the trimmed id, none for the blank id, none for the method that fails.
  const auto& snippets = data.at("snippets").as_object();
  ASSERT_EQ(snippets.size(), 1u);
  const auto& list = snippets.at("op1").as_array();
  ASSERT_EQ(list.size(), 5u);
  const char* languages[] = {"curl", "java_script_fetch", "php_curl", "python_requests", "java_http_client"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i].at("language"), languages[i]);
    const std::string code(list[i].at("code").as_string());
    EXPECT_NE(code.find(std::string(kPortalOriginToken) + "/items/7?token=%3Credacted%3E&page=1"), std::string::npos) << code;
    EXPECT_EQ(code.find(".invalid"), std::string::npos) << code;
    EXPECT_EQ(code.find("sk-live"), std::string::npos);
    EXPECT_EQ(code.find("Bearer"), std::string::npos);
  }

  // A different document gives a different data hash.
  auto changed = document;
  changed.as_object()["description"] = "other";
  auto other = build_portal_page(changed, kHostileInfo);
  ASSERT_TRUE(other);
  EXPECT_NE(other->content_security_policy, page->content_security_policy);
}

// Credentials a document may hold beyond the named query and header entries: inside example
// bodies and field examples, in any schema's own example data, under the names the capture
// export hides (sessionid, X-Session, sessionKey, X-Auth), and below a property named like a
// data keyword.
constexpr std::string_view kCredentialWorkspace = R"({
  "schema_version": 1, "groups": [{"id": "default", "name": "默认分组", "sort_order": 0}],
  "operations": [{
    "id": "login", "group_id": "default", "method": "POST", "name": "login", "path": "/login", "content_type": "application/json",
    "query_fields": [{"id": "q1", "name": "sessionid", "type": "string", "required": false, "example": "s3cr3t-1", "description": ""}],
    "header_fields": [{"id": "h1", "name": "X-Session", "type": "string", "required": false, "example": "s3cr3t-2", "description": ""},
                      {"id": "h2", "name": "X-Auth", "type": "string", "required": false, "example": "s3cr3t-3", "description": ""}],
    "body_fields": [{"id": "b1", "name": "profile", "type": "object", "required": false,
                     "example": {"nick": "kept-nick", "sessionKey": "s3cr3t-4"}, "description": ""}],
    "request_schema": {"type": "object", "example": {"user": "kept-user", "password": "s3cr3t-5"},
                       "properties": {"meta": {"type": "object", "examples": [{"apiKey": "s3cr3t-6"}]},
                                      "default": {"type": "object", "properties": {"secret": {"type": "string", "example": "s3cr3t-7"}}}}},
    "response_schema": {"type": "object", "default": {"session": {"id": "s3cr3t-8"}}},
    "examples": [
      {"id": "e1", "name": "ok", "source": "manual",
       "request": {"query": [{"name": "sessionKey", "value": "s3cr3t-9"}], "headers": [{"name": "X-Auth", "value": "s3cr3t-10"}],
                   "body": {"user": "kept-user", "password": "s3cr3t-11"}},
       "response": {"status_code": 200, "headers": [], "body": {"data": {"token": "s3cr3t-12"}, "note": "kept-note"}}},
      {"id": "e2", "name": "bare", "source": "manual", "request": {"password": "s3cr3t-13"}, "response": null}]
  }],
  "schemas": [{"id": "m1", "name": "Login", "description": "",
               "schema": {"type": "object", "examples": [{"password": "s3cr3t-14"}], "enum": [{"signature": "s3cr3t-15"}]}}]
})";

TEST(PortalPage, HidesCredentialsInExampleBodiesAndSchemaData) {
  const auto document = parse(std::string(kCredentialWorkspace));
  auto page = build_portal_page(document, {"Shop", "v1", "Vexlin Vuru", ""});
  ASSERT_TRUE(page) << testing::message_of(page);
  EXPECT_EQ(page->html.find("s3cr3t"), std::string::npos) << page->html;
  const auto data = portal_data(page->html);
  const auto& op = data.at("operations").at(0);
  EXPECT_EQ(op.at("body_fields").at(0).at("example"), parse(R"({"nick":"kept-nick","sessionKey":"<redacted>"})"));
  EXPECT_EQ(op.at("request_schema").at("example"), parse(R"({"user":"kept-user","password":"<redacted>"})"));
  EXPECT_EQ(op.at("examples").at(0).at("response").at("body"), parse(R"({"data":{"token":"<redacted>"},"note":"kept-note"})"));
  // The snippets send the example body as the page shows it.
  const std::string code(data.at("snippets").at("login").at(0).at("code").as_string());
  EXPECT_NE(code.find("kept-user"), std::string::npos) << code;

  // Every portal resource is made from this copy.
  const std::string visible = boost::json::serialize(portal_visible_workspace(document));
  EXPECT_EQ(visible.find("s3cr3t"), std::string::npos) << visible;
  for (std::string_view kept : {"kept-nick", "kept-user", "kept-note"}) EXPECT_NE(visible.find(kept), std::string::npos) << kept;
}

// A credential-like parameter or property may carry its value in any data keyword, not only in its
// example: its default, its enum and its const are hidden the same way, in the page, in the copy
// that document.json is made from and in the OpenAPI text exported from that copy.
TEST(PortalPage, HidesEveryDataKeywordOfCredentialNames) {
  const auto document = parse(R"({
    "schema_version": 1, "groups": [{"id": "default", "name": "默认分组", "sort_order": 0}],
    "operations": [{
      "id": "op", "group_id": "default", "method": "GET", "name": "op", "path": "/op", "content_type": "application/json",
      "query_fields": [{"id": "q1", "name": "access_token", "type": "string", "required": false, "example": "planted-1",
                        "default": "planted-2", "enum": ["planted-3", "planted-4"], "description": ""},
                       {"id": "q2", "name": "page", "type": "string", "required": false, "example": "kept-1",
                        "default": "kept-2", "enum": ["kept-3"], "description": ""}],
      "header_fields": [{"id": "h1", "name": "X-Api-Key", "type": "string", "required": false, "example": "",
                         "const": "planted-5", "description": ""}],
      "response_schema": {"type": "object", "properties": {
          "clientSecret": {"type": "string", "enum": ["planted-6"], "const": "planted-7"},
          "refreshToken": {"type": "string", "default": "planted-8"},
          "state": {"type": "string", "enum": ["kept-4"], "const": "kept-5"}}},
      "examples": []
    }],
    "schemas": [{"id": "m1", "name": "Keys", "description": "",
                 "schema": {"type": "object", "properties": {"password": {"type": "string", "enum": ["planted-9"], "const": "planted-10"}}}}]
  })");
  auto page = build_portal_page(document, {"Shop", "v1", "Vexlin Vuru", ""});
  ASSERT_TRUE(page) << testing::message_of(page);
  const auto visible = portal_visible_workspace(document);
  auto openapi = build_openapi_document(visible);
  ASSERT_TRUE(openapi) << testing::message_of(openapi);
  const std::string served[] = {page->html, boost::json::serialize(visible), boost::json::serialize(*openapi)};
  for (const auto& text : served) {
    EXPECT_EQ(text.find("planted"), std::string::npos) << text;
    for (std::string_view kept : {"kept-1", "kept-2", "kept-3", "kept-4", "kept-5"}) EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  const auto& field = visible.at("operations").at(0).at("query_fields").at(0);
  EXPECT_EQ(field.at("default"), "<redacted>");
  EXPECT_EQ(field.at("enum"), parse(R"(["<redacted>"])"));
  const auto& secret = visible.at("operations").at(0).at("response_schema").at("properties").at("clientSecret");
  EXPECT_EQ(secret.at("const"), "<redacted>");
  EXPECT_EQ(secret.at("enum"), parse(R"(["<redacted>"])"));
}

// The shapes a credential hides in beyond a credential-named member's own data. Each case is
// the members of one operation and the workspace's models; "planted" marks every value a
// visitor may not see, "kept" values the visitor sees.
struct PlantedCase {
  std::string_view label;
  std::string_view operation;  // members added to the operation
  std::string_view models;     // the "schemas" list
};

constexpr PlantedCase kPlantedCases[] = {
    {"allOf of a credential property",
     R"("response_schema": {"type": "object", "properties": {"password": {"allOf": [{"type": "string", "example": "planted-1"}]},
                                                          "name": {"allOf": [{"example": "kept-1"}]}}})", "[]"},
    {"oneOf, anyOf, not, if, then and else of a credential property",
     R"("request_schema": {"type": "object", "properties": {"clientSecret": {
         "oneOf": [{"const": "planted-1"}], "anyOf": [{"enum": ["planted-2"]}], "not": {"default": "planted-3"},
         "if": {"example": "planted-4"}, "then": {"examples": ["planted-5"]}, "else": {"default": "planted-6"}}}})", "[]"},
    {"array items of a credential property",
     R"("response_schema": {"type": "object", "properties": {"tokens": {"type": "array", "items": {"type": "string", "example": "planted-1"}},
                                                          "tags": {"type": "array", "items": {"example": "kept-1"}}}})", "[]"},
    {"additionalProperties and nested properties of a credential property",
     R"("response_schema": {"type": "object", "properties": {"secrets": {"type": "object",
         "additionalProperties": {"type": "string", "example": "planted-1"},
         "properties": {"value": {"type": "string", "default": "planted-2"}}}}})", "[]"},
    {"patternProperties keyed by a credential name",
     R"("response_schema": {"type": "object", "patternProperties": {"^x-api-key-.*$": {"type": "string", "example": "planted-1"},
                                                                 "^label-": {"example": "kept-1"}}})", "[]"},
    {"x-example and x-examples of a credential property and parameter",
     R"("query_fields": [{"id": "q1", "name": "access_token", "type": "string", "required": false, "example": "",
                          "x-example": "planted-1", "description": ""},
                         {"id": "q2", "name": "page", "type": "string", "required": false, "example": "", "x-example": "kept-1", "description": ""}],
        "response_schema": {"type": "object", "properties": {"password": {"type": "string", "x-example": "planted-2",
                                                                          "x-examples": {"one": "planted-3"}}}})", "[]"},
    {"items of a credential parameter",
     R"("query_fields": [{"id": "q1", "name": "tokens", "type": "array", "required": false, "example": "",
                          "items": {"type": "string", "enum": ["planted-1"]}, "description": ""}])", "[]"},
    {"a reference from a credential property to a plain model, and what that model refers to",
     R"("response_schema": {"type": "object", "properties": {"apiKey": {"$ref": "#/components/schemas/Key"},
                                                          "owner": {"$ref": "#/components/schemas/Owner"},
                                                          "session": {"$ref": "#/components/schemas/Shared"},
                                                          "user": {"$ref": "#/components/schemas/Shared"}}})",
     R"([{"id": "m1", "name": "Key", "description": "", "schema": {"type": "object", "example": {"v": "planted-1"},
                                                                  "properties": {"inner": {"$ref": "#/components/schemas/Inner"}}}},
         {"id": "m2", "name": "Inner", "description": "", "schema": {"type": "string", "default": "planted-2"}},
         {"id": "m3", "name": "Owner", "description": "", "schema": {"type": "string", "example": "kept-1"}},
         {"id": "m4", "name": "Shared", "description": "", "schema": {"type": "string", "example": "kept-2"}}])"},
    {"a model named like a credential",
     R"("response_schema": {"$ref": "#/components/schemas/Password"})",
     R"([{"id": "m1", "name": "Password", "description": "", "schema": {"type": "object", "properties": {
            "hash": {"type": "string", "example": "planted-1"}, "algorithm": {"enum": ["planted-2"]}}}}])"},
    {"a form-encoded example body",
     R"("content_type": "application/x-www-form-urlencoded",
        "examples": [{"id": "e1", "name": "ok", "source": "manual",
                      "request": {"query": [], "headers": [], "body": "username=kept-1&password=planted-1&remember=kept-2"},
                      "response": {"status_code": 200, "headers": [], "body": "access_token=planted-2&state=kept-3"}}])", "[]"},
    {"a JSON example body given as text, and schema examples given as text",
     R"("examples": [{"id": "e1", "name": "ok", "source": "manual",
                      "request": {"query": [], "headers": [], "body": "{\"username\": \"kept-1\", \"password\": \"planted-1\"}"},
                      "response": null}],
        "request_schema": {"type": "string", "example": "user=kept-2&api_key=planted-2"},
        "body_fields": [{"id": "b1", "name": "profile", "type": "object", "required": false,
                         "example": "{\"nick\":\"kept-3\",\"refresh_token\":\"planted-3\"}", "description": ""}])", "[]"},
    {"text bodies that are neither JSON nor a form: an HTTP message, XML, a header line, a URL's user part",
     R"("header_fields": [{"id": "h1", "name": "X-Trace", "type": "string", "required": false, "example": "Bearer planted-1",
                           "description": ""}],
        "examples": [{"id": "e1", "name": "ok", "source": "manual",
                      "request": {"query": [], "headers": [],
                                  "body": "POST /login HTTP/1.1\r\nAuthorization: Bearer planted-2\r\nContent-Type: application/json\r\n\r\n{\"user\": \"kept-1\", \"password\": \"planted-3\"}"},
                      "response": {"status_code": 200, "headers": [],
                                   "body": "<login><user>kept-2</user><password>planted-4</password><key id=\"kept-3\" secret=\"planted-5\"/></login>"}},
                     {"id": "e2", "name": "external", "source": "imported",
                      "request": {"query": [], "headers": [], "body": {"externalValue": "https://kept-4:planted-6@files.test/e.json?api_key=planted-7&v=kept-5"}},
                      "response": {"status_code": 200, "headers": [], "body": "Authorization: Bearer planted-8\nX-Request-Id: kept-6"}}])", "[]"},
    {"items an older import copied from a model into a credential field, without keeping the reference",
     R"("query_fields": [{"id": "q1", "name": "session_ids", "type": "array", "required": false, "example": "", "description": "",
                          "items": {"type": "string", "example": "planted-1"}},
                         {"id": "q2", "name": "ids", "type": "array", "required": false, "example": "", "description": "",
                          "items": {"type": "string", "example": "kept-1"}}])",
     R"([{"id": "m1", "name": "Handle", "description": "", "schema": {"type": "string", "example": "planted-1"}},
         {"id": "m2", "name": "Id", "description": "", "schema": {"type": "string", "example": "kept-1"}}])"},
    {"strings inside a JSON text",
     R"("examples": [{"id": "e1", "name": "ok", "source": "manual",
                      "request": {"query": [], "headers": [],
                                  "body": "{\"log\": \"GET /a HTTP/1.1\\nAuthorization: Bearer planted-1\", \"note\": \"kept-1\", \"links\": [\"https://kept-2:planted-2@files.test/\"]}"},
                      "response": null}])", "[]"},
};

std::string planted_workspace(const PlantedCase& planted) {
  return R"({"schema_version": 1, "groups": [{"id": "default", "name": "默认分组", "sort_order": 0}],
             "operations": [{"id": "op", "group_id": "default", "method": "POST", "name": "op", "path": "/op",
                             "content_type": "application/json", "examples": [], )" +
         std::string(planted.operation) + "}], \"schemas\": " + std::string(planted.models) + "}";
}

// The "kept-N" values in a text.
std::vector<std::string> kept_values(std::string_view text) {
  std::vector<std::string> kept;
  for (auto at = text.find("kept-"); at != std::string_view::npos; at = text.find("kept-", at + 1)) {
    kept.emplace_back(text.substr(at, 6));
  }
  return kept;
}

// What a visitor gets (the page, document.json, openapi.json) holds no planted value, and every
// kept value: all of the workspace's in the page and document.json, those its export holds in
// openapi.json.
TEST(PortalPage, HidesCredentialsInEveryShapeTheyArePlantedIn) {
  for (const auto& planted : kPlantedCases) {
    SCOPED_TRACE(planted.label);
    const auto document = parse(planted_workspace(planted));
    auto page = build_portal_page(document, {"Shop", "v1", "Vexlin Vuru", ""});
    ASSERT_TRUE(page) << testing::message_of(page);
    const auto visible = portal_visible_workspace(document);
    auto openapi = build_openapi_document(visible);
    ASSERT_TRUE(openapi) << testing::message_of(openapi);
    auto unredacted_openapi = build_openapi_document(document);
    ASSERT_TRUE(unredacted_openapi);
    const auto kept = kept_values(boost::json::serialize(document));
    const struct {
      std::string_view resource;
      std::string body;
      std::vector<std::string> kept;
    } served[] = {{"page", page->html, kept},
                  {"document.json", boost::json::serialize(visible), kept},
                  {"openapi.json", boost::json::serialize(*openapi), kept_values(boost::json::serialize(*unredacted_openapi))}};
    for (const auto& [resource, body, kept_here] : served) {
      EXPECT_EQ(body.find("planted"), std::string::npos) << resource << ": " << body;
      for (const auto& value : kept_here) EXPECT_NE(body.find(value), std::string::npos) << resource << ": " << value;
    }
  }
}

// What a visitor of `workspace`'s portal is served: the page, document.json and openapi.json (empty
// texts, with a failure recorded, where one cannot be built).
std::vector<std::string> served_texts(const boost::json::value& workspace) {
  auto page = build_portal_page(workspace, {"Shop", "v1", "Vexlin Vuru", ""});
  EXPECT_TRUE(page) << testing::message_of(page);
  const auto visible = portal_visible_workspace(workspace);
  auto openapi = build_openapi_document(visible);
  EXPECT_TRUE(openapi) << testing::message_of(openapi);
  return {page ? page->html : std::string(), boost::json::serialize(visible),
          openapi ? boost::json::serialize(*openapi) : std::string()};
}

// A credential parameter whose schema is a reference holds the referenced model's facts once
// imported, not the reference; the models it was read from (directly, through items, allOf, a
// chain, a percent-escaped name or a shared parameter) are hidden all the same, and a plain
// parameter's model is shown.
TEST(PortalPage, HidesTheModelsAnImportedCredentialParameterWasReadFrom) {
  const struct {
    std::string_view label;
    CoreResult<ConvertedDocument> (*import)(const Uuid&, const boost::json::value&);
    std::string_view document;
  } cases[] = {
      {"OpenAPI 3", &import_openapi3, R"({"openapi": "3.0.3", "info": {"title": "t", "version": "1"},
        "paths": {"/me": {"get": {"parameters": [
            {"name": "Authorization", "in": "header", "schema": {"$ref": "#/components/schemas/Bearer"}},
            {"name": "access_token", "in": "query", "schema": {"$ref": "#/components/schemas/Opaque"}},
            {"name": "session_ids", "in": "query", "schema": {"type": "array", "items": {"$ref": "#/components/schemas/Handle"}}},
            {"name": "X-Api-Key", "in": "header", "schema": {"$ref": "#/components/schemas/Api%20Value"}},
            {"$ref": "#/components/parameters/Signature"},
            {"name": "page", "in": "query", "schema": {"$ref": "#/components/schemas/Page"}}],
          "responses": {"200": {"description": "ok"}}}}},
        "components": {
          "parameters": {"Signature": {"name": "X-Signature", "in": "header",
                                       "schema": {"allOf": [{"$ref": "#/components/schemas/Digest"}]}}},
          "schemas": {
            "Bearer": {"type": "string", "default": "Bearer planted-1", "example": "Bearer planted-2"},
            "Opaque": {"type": "string", "enum": ["planted-3", "planted-4"]},
            "Handle": {"type": "string", "example": "planted-5"},
            "Api Value": {"type": "string", "default": "planted-6"},
            "Digest": {"$ref": "#/components/schemas/Hex"},
            "Hex": {"type": "string", "example": "planted-7"},
            "Page": {"type": "string", "default": "kept-1"}}}})"},
      {"Swagger 2.0", &import_swagger2, R"({"swagger": "2.0", "info": {"title": "t", "version": "1"},
        "paths": {"/me": {"get": {"parameters": [
            {"name": "tokens", "in": "query", "type": "array", "items": {"$ref": "#/definitions/Handle"}},
            {"name": "pages", "in": "query", "type": "array", "items": {"$ref": "#/definitions/Page"}}],
          "responses": {"200": {"description": "ok"}}}}},
        "definitions": {"Handle": {"type": "string", "example": "planted-1"}, "Page": {"type": "string", "default": "kept-1"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto imported = c.import(testing::kTestProject, parse(c.document));
    ASSERT_TRUE(imported) << testing::message_of(imported);
    for (const auto& text : served_texts(imported->document)) {
      EXPECT_EQ(text.find("planted"), std::string::npos) << text;
      EXPECT_NE(text.find("kept-1"), std::string::npos) << text;
    }
  }
}

// The whole import renames a model whose name is no component name; the link a credential field
// keeps to it follows the new name, so the model's data stays hidden.
TEST(PortalPage, ACredentialFieldsModelStaysHiddenWhenTheImportRenamesIt) {
  auto imported = import_document_bytes(testing::kTestProject, R"({"openapi": "3.0.3", "info": {"title": "t", "version": "1"},
    "paths": {"/me": {"get": {"parameters": [
        {"name": "X-Api-Key", "in": "header", "schema": {"$ref": "#/components/schemas/Api%20Value"}},
        {"name": "access_token", "in": "query", "schema": {"$ref": "#/components/schemas/0%20%20%20token"}}],
      "responses": {"200": {"description": "ok"}}}}},
    "components": {"schemas": {"Api Value": {"type": "string", "default": "planted-1"},
                               "0   token": {"type": "string", "enum": ["planted-2", "planted-3"]}}}})",
                                        ImportFormat::json);
  ASSERT_TRUE(imported) << testing::message_of(imported);
  for (const auto& text : served_texts(imported->document)) EXPECT_EQ(text.find("planted"), std::string::npos) << text;
}

// Texts keep every byte but the hidden values, which read back as the marker.
TEST(PortalPage, RedactsFormAndJsonTextsInPlace) {
  const auto document = parse(planted_workspace(kPlantedCases[9]));
  const auto visible = portal_visible_workspace(document);
  const auto& example = visible.at("operations").at(0).at("examples").at(0);
  EXPECT_EQ(example.at("request").at("body"), "username=kept-1&password=%3Credacted%3E&remember=kept-2");
  EXPECT_EQ(example.at("response").at("body"), "access_token=%3Credacted%3E&state=kept-3");
  const auto json_text = portal_visible_workspace(parse(planted_workspace(kPlantedCases[10])));
  EXPECT_EQ(json_text.at("operations").at(0).at("examples").at(0).at("request").at("body"),
            R"({"username": "kept-1", "password": "<redacted>"})");
}

// An HTTP message keeps its start line and other headers, and its JSON body all but the credential
// members; XML keeps its elements and attributes.
TEST(PortalPage, RedactsMessageAndMarkupTextsInPlace) {
  const auto visible = portal_visible_workspace(parse(planted_workspace(kPlantedCases[11])));
  const auto& examples = visible.at("operations").at(0).at("examples");
  EXPECT_EQ(examples.at(0).at("request").at("body"),
            "POST /login HTTP/1.1\r\nAuthorization: <redacted>\r\nContent-Type: application/json\r\n\r\n"
            "{\"user\": \"kept-1\", \"password\": \"<redacted>\"}");
  EXPECT_EQ(examples.at(0).at("response").at("body"),
            "<login><user>kept-2</user><password>&lt;redacted&gt;</password><key id=\"kept-3\" secret=\"&lt;redacted&gt;\"/></login>");
  EXPECT_EQ(examples.at(1).at("request").at("body").at("externalValue"),
            "https://kept-4:%3Credacted%3E@files.test/e.json?api_key=%3Credacted%3E&v=kept-5");
}

// A value is a credential by its name and its shape: on one workspace of planted credentials and
// harmless look-alikes under credential names (permission and state words, booleans, URLs without a
// password or credential query, paging tokens, a model reached only through a credential
// property), no planted credential is served and every look-alike is. A number under a
// credential name stays hidden: it may be a PIN.
TEST(PortalPage, ServesHarmlessLookAlikesAndNoPlantedCredential) {
  const auto document = parse(testing::read_text(fixture_path("portal_lookalikes_workspace.json")));
  const std::string source = boost::json::serialize(document);
  const auto planted_in = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t count = 0;
    for (auto at = text.find("planted"); at != std::string::npos; at = text.find("planted", at + 1)) ++count;
    return count;
  };
  ASSERT_EQ(planted_in(source), 19u);

  auto page = build_portal_page(document, {"Shop", "v1", "Vexlin Vuru", ""});
  ASSERT_TRUE(page) << testing::message_of(page);
  const auto visible = portal_visible_workspace(document);
  auto openapi = build_openapi_document(visible);
  ASSERT_TRUE(openapi) << testing::message_of(openapi);
  const std::string served = boost::json::serialize(visible);
  for (const auto& text : {page->html, served, boost::json::serialize(*openapi)}) EXPECT_EQ(planted_in(text), 0u) << text;

  // The harmless look-alikes, where they stand in the workspace.
  const std::string_view body = "/operations/0/examples/0/response/body";
  const std::string look_alikes[] = {
      "/operations/0/query_fields/1/example",  // a paging token
      "/operations/0/query_fields/2/example",
      "/operations/0/query_fields/2/default",
      "/operations/0/query_fields/2/enum",
      "/operations/0/header_fields/1/example",
      "/operations/0/examples/0/request/query/0/value",  // a paging token
      "/operations/0/examples/0/request/headers/1/value",
      std::string(body) + "/permissions/secrets",
      std::string(body) + "/permissions/secret_scanning_alerts",
      std::string(body) + "/security_and_analysis/secret_scanning/status",
      std::string(body) + "/security_and_analysis/secret_scanning_push_protection/status",
      std::string(body) + "/has_secrets",
      std::string(body) + "/token_expired",
      std::string(body) + "/password_changed_at",
      std::string(body) + "/secrets_url",
      std::string(body) + "/token_url",
      std::string(body) + "/session_url",
      std::string(body) + "/NextToken",
      std::string(body) + "/session/state",
      "/operations/0/response_schema/properties/secrets/enum",
      "/operations/0/response_schema/properties/secret_scanning/properties/status/enum",
      "/operations/0/response_schema/properties/secret_scanning/properties/status/default",
      "/schemas/0/schema/properties/kind/enum",  // a model reached only through a credential property
      "/schemas/0/schema/properties/scope_url/example",
      "/schemas/0/schema/properties/expires/default",
      "/schemas/1/schema/properties/state/enum",  // a model named like a credential
  };
  std::size_t kept = 0;
  for (const auto& pointer : look_alikes) {
    // A value hidden with what holds it is not there at all.
    boost::system::error_code missing;
    const auto* shown = visible.find_pointer(pointer, missing);
    const bool is_served = shown != nullptr && *shown == document.at_pointer(pointer);
    EXPECT_TRUE(is_served) << pointer << ": " << (shown != nullptr ? boost::json::serialize(*shown) : "missing");
    kept += is_served ? 1 : 0;
  }
  EXPECT_EQ(visible.at_pointer(std::string(body) + "/token_count"), "<redacted>");
  EXPECT_EQ(visible.at_pointer(std::string(body) + "/session/id"), "<redacted>");
  EXPECT_EQ(visible.at_pointer("/operations/0/examples/1/request/body"),
            "grant_type=refresh_token&refresh_token=%3Credacted%3E&token_type=bearer&secrets=read");
  EXPECT_EQ(visible.at_pointer("/operations/0/examples/1/response/body"),
            "<grant><token_type>bearer</token_type><access_token>&lt;redacted&gt;</access_token></grant>");
  // An enum that holds a secret is hidden whole.
  EXPECT_EQ(visible.at_pointer("/operations/0/query_fields/3/enum"), parse(R"(["<redacted>"])"));
  std::cout << "planted credentials served: 0 of " << planted_in(source) << "; harmless look-alikes served: " << kept << " of "
            << std::size(look_alikes) << "\n";
}

// The page script masks the same names as the page's data.
TEST(PortalPage, ScriptMasksTheClientsCredentialNames) {
  const std::string script(portal_page_script());
  const auto array_after = [&](std::string_view start) {
    const auto at = script.find(start);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing: " << start;
      return boost::json::value();
    }
    const auto from = at + start.size();
    return parse(script.substr(from, script.find(';', from) - from));
  };
  boost::json::array fragments;
  for (std::string_view fragment : credentials::kCredentialNameFragments) fragments.emplace_back(fragment);
  boost::json::array whole;
  for (std::string_view name : credentials::kCredentialWholeNames) whole.emplace_back(name);
  EXPECT_EQ(array_after("var SENSITIVE = "), fragments);
  EXPECT_EQ(array_after("var SENSITIVE_NAMES = "), whole);
}

TEST(PortalPage, EmptyDocumentAndTitleRules) {
  auto page = build_portal_page(parse("{}"), {"Shop", "v2", "Vexlin Vuru", "https://example.com/get"});
  ASSERT_TRUE(page);
  EXPECT_NE(page->html.find("<title>Shop · API 文档</title>"), std::string::npos);
  const auto data = portal_data(page->html);
  EXPECT_EQ(data.at("groups").as_array().size(), 0u);
  EXPECT_EQ(data.at("snippets").as_object().size(), 0u);
  auto same = build_portal_page(parse(R"({"title":" Shop "})"), {"Shop", "v2", "Vexlin Vuru", ""});
  ASSERT_TRUE(same);
  EXPECT_NE(same->html.find("<title>Shop</title>"), std::string::npos);
  EXPECT_EQ(csp_hash(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

// The brand mark is the product name's first character, HTML-escaped; a name that does not start
// with a well-formed character gives U+FFFD, so the page stays well-formed UTF-8.
TEST(PortalPage, TheBrandMarkIsTheProductNamesFirstCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"Vexlin Vuru", "V"},
      {"  ", "V"},  // the default name
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD"},
      {"\xF0\x9F\x9A\x80 Rocket", "\xF0\x9F\x9A\x80"},
      {"<b>", "&lt;"},
      {"\x80" "abc", "\xEF\xBF\xBD"},         // a stray continuation byte
      {"\xE4\xB8<x", "\xEF\xBF\xBD"},          // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},        // a surrogate
      {"\xF8\x88\x80\x80\x80", "\xEF\xBF\xBD"},  // no lead of five bytes
  };
  for (const auto& [product, mark] : cases) {
    auto page = build_portal_page(parse("{}"), {"Shop", "v2", product, ""});
    ASSERT_TRUE(page);
    const std::string shown = "aria-hidden=\"true\">" + mark + "</span><span id=\"sidebar-product-name\">";
    EXPECT_NE(page->html.find(shown), std::string::npos) << ::testing::PrintToString(product);
  }
}

// Numbers a JavaScript number would not show as written: an operation whose example bodies hold
// integers beyond 2^53, -0 and an integer beyond 64 bits whose digits the example records, and a
// model whose example and bounds hold such integers.
boost::json::value numbers_workspace() {
  return parse(R"({"schema_version":1,"title":"Numbers","groups":[{"id":"default","name":"默认分组","sort_order":0}],
    "operations":[{"id":"nums","group_id":"default","method":"POST","path":"/n","name":"Numbers","description":"",
      "path_fields":[],"query_fields":[],"header_fields":[],"body_fields":[],"response_fields":[],
      "request_schema":null,"response_schema":null,"response_status_code":200,"content_type":"application/json",
      "examples":[{"id":"e1","name":"x","source":"imported","number_texts":{"1e20":"99999999999999999999"},
        "request":{"query":[],"headers":[],"body":{"id":9007199254740993,"neg":-0.0,"big":1E20,"max":18446744073709551615}},
        "response":{"status_code":200,"headers":[],"body":{"low":-9223372036854775807,"safe":9007199254740992,"half":0.5}}}]},
      {"id":"nums2","group_id":"default","method":"POST","path":"/m","name":"两个  空格","description":"",
      "path_fields":[],"query_fields":[],"header_fields":[],"body_fields":[],"response_fields":[],
      "request_schema":null,"response_schema":null,"response_status_code":200,"content_type":"application/json",
      "examples":[{"id":"e2","name":"x","source":"imported",
        "number_texts":{"/request/body/a":"99999999999999999999","/request/body/b":"100000000000000000001"},
        "request":{"query":[],"headers":[],"body":{"a":1e20,"b":1e20,"c":1e20}},
        "response":{"status_code":200,"headers":[],"body":null}}]}],
    "schemas":[{"id":"m1","name":"大数","description":"","schema":{"type":"integer","example":9007199254740995,
      "minimum":-9007199254740999}},
      {"id":"m2","name":"a  b","description":"","number_texts":{"/schema/maximum":"100000000000000000001"},
      "schema":{"type":"integer","maximum":1e20,"minimum":1e20}}]})");
}

TEST(PortalPage, NumbersAJavaScriptNumberWouldChangeGoAsTheirText) {
  auto page = build_portal_page(numbers_workspace(), {"Numbers", "v1", "", ""});
  ASSERT_TRUE(page);
  const auto data = portal_data(page->html);
  const auto wrapped = [](std::string_view text) { return boost::json::value{{kPortalNumberKey, text}}; };
  const auto& example = data.at("operations").at(0).at("examples").at(0);
  const auto& request = example.at("request").at("body");
  EXPECT_EQ(request.at("id"), wrapped("9007199254740993"));
  EXPECT_EQ(request.at("neg"), wrapped("-0"));
  EXPECT_EQ(request.at("big"), wrapped("99999999999999999999"));
  EXPECT_EQ(request.at("max"), wrapped("18446744073709551615"));
  const auto& response = example.at("response").at("body");
  EXPECT_EQ(response.at("low"), wrapped("-9223372036854775807"));
  // What a JavaScript number holds as written stays a number.
  EXPECT_EQ(response.at("safe"), boost::json::value(9007199254740992));
  EXPECT_EQ(response.at("half"), boost::json::value(0.5));
  const auto& model = data.at("schemas").at(0).at("schema");
  EXPECT_EQ(model.at("example"), wrapped("9007199254740995"));
  EXPECT_EQ(model.at("minimum"), wrapped("-9007199254740999"));
  // Digits recorded by their place: two integers of one double each keep theirs, and the same
  // double where nothing is recorded stays a number.
  const auto& shared = data.at("operations").at(1).at("examples").at(0).at("request").at("body");
  EXPECT_EQ(shared.at("a"), wrapped("99999999999999999999"));
  EXPECT_EQ(shared.at("b"), wrapped("100000000000000000001"));
  EXPECT_EQ(shared.at("c"), boost::json::value(1e20));
  const auto& bounds = data.at("schemas").at(1).at("schema");
  EXPECT_EQ(bounds.at("maximum"), wrapped("100000000000000000001"));
  EXPECT_EQ(bounds.at("minimum"), boost::json::value(1e20));
}

// What the redaction hides keeps no digits in the records the page data and the served
// workspace carry, in either form of record; what it shows keeps them.
TEST(PortalPage, RedactedNumbersLeaveNoDigitsBehind) {
  const auto workspace = parse(R"({"schema_version":1,"title":"T","groups":[{"id":"default","name":"默认分组","sort_order":0}],
    "operations":[{"id":"o","group_id":"default","method":"POST","path":"/o","name":"O","description":"",
      "path_fields":[],"query_fields":[],"header_fields":[],"body_fields":[],"response_fields":[],
      "request_schema":null,"response_schema":null,"response_status_code":200,"content_type":"application/json",
      "examples":[{"id":"e","name":"x","source":"imported",
        "number_texts":{"/request/body/secret":"111111111111111111111","/request/body/n":"99999999999999999999"},
        "request":{"query":[],"headers":[],"body":{"secret":1.1111111111111111e20,"n":1e20}},
        "response":{"status_code":200,"headers":[],"body":null}}]}],
    "schemas":[{"id":"m1","name":"AccessToken","description":"","number_texts":{"/schema/example":"222222222222222222222"},
      "schema":{"type":"integer","example":2.2222222222222222e20}},
      {"id":"m2","name":"PasswordHash","description":"","number_texts":{"3.3333333333333333e20":"333333333333333333333"},
      "schema":{"type":"integer","example":3.3333333333333333e20}}]})");
  auto page = build_portal_page(workspace, {"T", "v1", "", ""});
  ASSERT_TRUE(page);
  const std::string served = testing::compact_json(portal_visible_workspace(workspace));
  for (const std::string& text : {page->html, served}) {
    for (const auto hidden : {"111111111111111111111", "222222222222222222222", "333333333333333333333"}) {
      EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    }
    EXPECT_NE(text.find("99999999999999999999"), std::string::npos);
  }
}

// The headless browser check (tests/document_exchange/portal_browser.mjs): no dialog, no policy
// violation, texts shown literally, no download link, snippets with the page's origin, numbers
// shown with the digits stored.
TEST(PortalPage, HeadlessChromiumShowsTheHostilePageSafely) {
  const auto script = fixture_path("../portal_browser.mjs");
  if (std::system("command -v chromium >/dev/null 2>&1 && command -v node >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "chromium or node missing";
  }
  if (std::system(("node " + script.string() + " --check >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "playwright-core missing (scripts/frontend install)";
  }
  testing::ScratchDir dir;
  const auto document = parse(testing::read_text(fixture_path("hostile_workspace.json")));
  auto page = build_portal_page(document, kHostileInfo);
  ASSERT_TRUE(page);
  testing::write_text(dir / "page.html", page->html);
  testing::write_text(dir / "policy.txt", page->content_security_policy);
  auto look_alikes =
      build_portal_page(parse(testing::read_text(fixture_path("portal_lookalikes_workspace.json"))), {"Shop", "v1", "", ""});
  ASSERT_TRUE(look_alikes);
  testing::write_text(dir / "look-alikes.html", look_alikes->html);
  testing::write_text(dir / "look-alikes-policy.txt", look_alikes->content_security_policy);
  auto numbers = build_portal_page(numbers_workspace(), {"Numbers", "v1", "", ""});
  ASSERT_TRUE(numbers);
  testing::write_text(dir / "numbers.html", numbers->html);
  testing::write_text(dir / "numbers-policy.txt", numbers->content_security_policy);
  const std::string command = "timeout 180 node " + script.string() + " " + (dir / "page.html").string() + " " +
                              (dir / "policy.txt").string() + " " + (dir / "look-alikes.html").string() + " " +
                              (dir / "look-alikes-policy.txt").string() + " " + (dir / "numbers.html").string() + " " +
                              (dir / "numbers-policy.txt").string() + " >" + (dir / "out.txt").string() + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testing::read_text(dir / "out.txt");
}

}  // namespace
}  // namespace vuru::core::document_exchange
