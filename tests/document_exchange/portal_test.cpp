// The portal page: escaping of a hostile document, the policy hashes of the inline blocks,
// redaction of credentials, snippets keyed by trimmed ids, and an operation whose snippets
// fail shown without them. With Chromium and playwright-core present, the page is loaded and
// checked in a headless browser.

#include "core/document_exchange/portal_page.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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
  EXPECT_EQ(html_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
  EXPECT_EQ(csp_hash(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

// The headless browser check (tests/document_exchange/portal_browser.mjs): no dialog, no policy
// violation, texts shown literally, no download link, snippets with the page's origin.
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
  const std::string command = "timeout 180 node " + script.string() + " " + (dir / "page.html").string() + " " +
                              (dir / "policy.txt").string() + " >" + (dir / "out.txt").string() + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testing::read_text(dir / "out.txt");
}

}  // namespace
}  // namespace vuru::core::document_exchange
