/*
 * Runs request paths through serve_asset and checks which table entry answers, with what body,
 * content type and security policy. Most tests build a small FixtureTable, whose constructor
 * compresses each file and hashes the scripts, so the expected bodies and hashes come from the
 * same plain strings the test holds. Two helpers work on a page or path without a table:
 * page_security_policy for nonces and percent_decode_lossy for escapes. The last group checks the
 * table built into the program and the configured policies. Tests that switch the log capture or
 * the random source must switch it back before their first ASSERT, since a failed ASSERT leaves
 * the test at once.
 */
#include "desktop/assets/asset_server.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "desktop/app/app_config.hpp"
#include "desktop/assets/content_type.hpp"
#include "desktop/assets/security_policy.hpp"
#include "platform/secure_random.hpp"

namespace vuru::desktop::assets {
namespace {

// The size variable goes in as the room available in the buffer and comes back as the length
// written, so the final resize cuts the string to the real stream. Without that cut the unused
// zero bytes would stay part of the asset.
std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Builds a script hash the way a policy header spells it. A SHA-256 digest has 32 bytes, which
// base64 turns into 44 characters; EVP_EncodeBlock also writes a closing NUL, so 64 characters of
// room are enough. Its return value leaves the NUL out, and the resize to that value drops it from
// the text.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(64, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length))));
  return "'sha256-" + b64 + "'";
}

// script-src stands in the middle on purpose of the checks below: added hashes have to land before
// the semicolon that opens style-src, not at the end of the whole string.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// A small table the way the generator lays one out.
class FixtureTable {
 public:
  // Takes the files in any order and sorts them by path, so entries and hashes both follow byte
  // order of the paths. With corrupt_js set, a script's stream is replaced by text that cannot be
  // decompressed, while its hash is still taken from the plain bytes.
  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files, bool corrupt_js = false) {
    std::sort(files.begin(), files.end());
    for (auto& [path, bytes] : files) {
      paths_.push_back(path);
      streams_.push_back(corrupt_js && path.ends_with(".js") ? std::string("not brotli") : brotli(bytes));
      if (path.ends_with(".js")) hashes_.push_back(sha256_source(bytes));
    }
    // The views are made in loops of their own, after the string vectors have reached their final
    // size. Taken inside the first loop, they would dangle as soon as a later push_back moved the
    // strings, short ones above all, since these keep their characters inside the string object.
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back(EmbeddedAsset{paths_[i], streams_[i]});
    for (const auto& h : hashes_) hash_views_.push_back(h);
    table_ = AssetTable{entries_, hash_views_, {}};
  }
  const AssetTable& table() const { return table_; }

 private:
  // These vectors own the characters that the hash views point at, so they must stay unchanged for
  // as long as the table is used. A member-wise copy of the fixture would keep hash views into the
  // source object's strings.
  std::vector<std::string> paths_, streams_, hashes_;
  std::vector<EmbeddedAsset> entries_;
  std::vector<std::string_view> hash_views_;
  AssetTable table_;
};

const std::string kIndex = "<!doctype html><html><body><div id=\"app\"></div></body></html>";
const std::string kScript = "console.log('app');";

// Returning the freshly constructed object builds it directly in the caller's variable, with no
// copy or move, so the views set up in the constructor stay valid. The icon's bytes need the
// explicit length 6, because a plain C string would end at the first zero byte.
FixtureTable standard_table() {
  return FixtureTable({{"/index.html", kIndex},
                       {"/assets/app-AbCdEf12.js", kScript},
                       {"/assets/app-AbCdEf12.css", "body{}"},
                       {"/favicon.ico", std::string("\x00\x00\x01\x00\x01\x00", 6)},
                       {"/guide.html", "<p>guide</p>"},
                       {"/docs/index.html", "<p>docs</p>"},
                       {"/notes file.txt", "plain"},
                       {"/\xE4\xB8\xAD.json", "{}"},
                       {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}});
}

TEST(AssetServerTest, ResolvesPathsWithTheirFallbacks) {
  const FixtureTable fixture = standard_table();
  struct Case {
    const char* request;
    const char* resolved;
  };
  // The rows cover an exact hit, a trailing slash that is ignored, the added .html, the added
  // /index.html and last the entry page. Decoding comes before the lookup: %20 finds the entry
  // with a real space, and hex digits count in either case, so %E4 and %e4 reach the same file.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app-AbCdEf12.css/", "/assets/app-AbCdEf12.css"},
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/dashboard", "/index.html"},
      {"/notes%20file.txt", "/notes file.txt"},
      {"/%E4%B8%AD.json", "/\xE4\xB8\xAD.json"},
      {"/%e4%b8%ad.json", "/\xE4\xB8\xAD.json"},
      // An invalid escape stays as written and the path falls back to the entry page.
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(fixture.table(), c.request, kPolicy);
    ASSERT_TRUE(served.has_value()) << served.error().message;
    EXPECT_EQ(served->resolved_path, c.resolved);
  }
  auto with_slash = serve_asset(fixture.table(), "/guide.html/", kPolicy);
  auto without = serve_asset(fixture.table(), "/guide.html", kPolicy);
  EXPECT_EQ(with_slash->body, without->body);
}

TEST(AssetServerTest, APageRouteIsAnsweredWithTheEntryPageAfterThreeLoggedMisses) {
  const FixtureTable fixture = standard_table();
  // The second capture call passes the same pointer with an "off" filter instead of taking it
  // back, so static storage keeps the vector alive after the test ends. The clear is needed
  // because a static vector would carry its lines into a repeated run.
  static std::vector<std::string> lines;
  lines.clear();
  core::log::capture_for_test(&lines, *core::log::Filter::parse("debug"));
  auto served = serve_asset(fixture.table(), "/dashboard", kPolicy);
  core::log::capture_for_test(&lines, *core::log::Filter::parse("off"));
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->body, kIndex);
  EXPECT_EQ(served->content_type, "text/html");
  // Each line names the candidate tried next, not the one that missed. /dashboard misses and leads
  // to dashboard.html, that leads to dashboard/index.html, and that to index.html, which is found;
  // hence four lookups but three lines. The count is an ASSERT so that the indexing below cannot
  // run past the end.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("candidate=dashboard.html"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("candidate=dashboard/index.html"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("candidate=index.html"), std::string::npos) << lines[2];
}

// The path is in the table, yet the answer is the entry page, so a failed decompression goes down
// the same fallback path as an unknown name. The entry page itself stays readable because the
// corruption touches .js files alone.
TEST(AssetServerTest, AStreamThatDoesNotDecompressCountsAsMissing) {
  const FixtureTable fixture({{"/index.html", kIndex}, {"/assets/app.js", kScript}}, /*corrupt_js=*/true);
  auto served = serve_asset(fixture.table(), "/assets/app.js", kPolicy);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->resolved_path, "/index.html");
}

// The fallback chain ends in an error once index.html is absent too. The message shows the path
// decoded and without its leading slash, so /missing%20page becomes "missing page". An exact hit
// never reaches the fallback and is still served.
TEST(AssetServerTest, WithoutAnEntryPageTheRequestFails) {
  const FixtureTable fixture({{"/assets/app.js", kScript}});
  auto served = serve_asset(fixture.table(), "/missing%20page", kPolicy);
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().kind, AssetError::Kind::not_found);
  EXPECT_EQ(served.error().message, "asset not found: missing page");
  EXPECT_TRUE(serve_asset(fixture.table(), "/assets/app.js", kPolicy).has_value());
}

TEST(AssetServerTest, ContentTypesComeFromTheSignatureOrTheExtension) {
  const FixtureTable fixture = standard_table();
  struct Case {
    const char* request;
    const char* type;
  };
  for (const Case& c : {Case{"/assets/app-AbCdEf12.css", "text/css"}, Case{"/assets/app-AbCdEf12.js", "text/javascript"},
                        Case{"/favicon.ico", "image/vnd.microsoft.icon"}, Case{"/", "text/html"},
                        Case{"/logo.svg", "image/svg+xml"}, Case{"/notes%20file.txt", "text/plain"},
                        Case{"/%E4%B8%AD.json", "application/json"}}) {
    auto served = serve_asset(fixture.table(), c.request, kPolicy);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
  // Eight signature bytes and four filler dots make the length of 12. The same bytes are then
  // typed by signature under .bin but by extension under .svg. An absent extension ends as
  // text/html, and so does .JS, because extensions are compared with their case.
  const std::string png("\x89PNG\r\n\x1a\n....", 12);
  EXPECT_EQ(content_type_for("/image.bin", png), "image/png");
  EXPECT_EQ(content_type_for("/image.svg", png), "image/svg+xml") << ".svg paths skip the signature";
  EXPECT_EQ(content_type_for("/data.mjs", "x"), "text/javascript");
  EXPECT_EQ(content_type_for("/data.jsonld", "{}"), "application/ld+json");
  EXPECT_EQ(content_type_for("/noextension", "x"), "text/html");
  EXPECT_EQ(content_type_for("/odd.JS", "x"), "text/html");
}

TEST(AssetServerTest, OnlyHtmlResponsesCarryThePolicyWithTheScriptHashes) {
  const FixtureTable fixture = standard_table();
  auto page = serve_asset(fixture.table(), "/", kPolicy);
  ASSERT_TRUE(page->security_policy.has_value());
  // The table has one script, so one hash follows 'self', and the directives around script-src
  // stay as they were. 'self' is already there and is not added a second time.
  EXPECT_EQ(*page->security_policy, "default-src 'self'; script-src 'self' " + sha256_source(kScript) +
                                        "; style-src 'self' 'unsafe-inline'");
  EXPECT_TRUE(serve_asset(fixture.table(), "/guide", kPolicy)->security_policy.has_value());
  EXPECT_FALSE(serve_asset(fixture.table(), "/assets/app-AbCdEf12.js", kPolicy)->security_policy.has_value());
}

// page_security_policy rewrites the page it is given and returns the matching policy, so both must
// be used together: a policy from one call does not admit the nonces of another page.
TEST(AssetServerTest, NoncePlaceholdersGetFreshNumbersAndSources) {
  std::string page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) + "\"></script><script nonce=\"" +
                     std::string(kScriptNoncePlaceholder) + "\"></script>";
  const std::string_view hashes[] = {"'sha256-x'"};
  const std::string policy = page_security_policy("default-src 'self'; script-src https:", page, hashes, {}).value();
  EXPECT_EQ(page.find(kScriptNoncePlaceholder), std::string::npos);
  // script-src gains 'self', two nonces in page order, then the hash.
  const std::size_t first = page.find("nonce=\"") + 7;
  const std::string n1 = page.substr(first, page.find('"', first) - first);
  const std::size_t second = page.find("nonce=\"", first) + 7;
  const std::string n2 = page.substr(second, page.find('"', second) - second);
  EXPECT_NE(n1, n2);
  for (const std::string& n : {n1, n2}) {
    EXPECT_EQ(n.size(), 32u) << "128 bits as hexadecimal: " << n;
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
  }
  EXPECT_EQ(policy, "default-src 'self'; script-src https: 'self' 'nonce-" + n1 + "' 'nonce-" + n2 + "' 'sha256-x'");
}

// A page whose nonce cannot be drawn is answered with an error, never served without it or with a
// weaker one; a page without placeholders needs no draw.
TEST(AssetServerTest, APageWhoseNonceCannotBeDrawnIsRefused) {
  const std::string placeholder(kScriptNoncePlaceholder);
  const FixtureTable fixture({{"/index.html", "<script nonce=\"" + placeholder + "\"></script>"}, {"/plain.html", kIndex}});
  // Both requests run while the random source fails, and it is restored before any ASSERT;
  // otherwise an early return would leave it failing for the tests that follow.
  platform::fail_random_source_for_test(true);
  auto refused = serve_asset(fixture.table(), "/", kPolicy);
  auto plain = serve_asset(fixture.table(), "/plain.html", kPolicy);
  platform::fail_random_source_for_test(false);
  // The streamed body is evaluated only if the assertion fails, which is just when a value exists
  // to read.
  ASSERT_FALSE(refused.has_value()) << refused->body;
  EXPECT_EQ(refused.error().kind, AssetError::Kind::failed);
  EXPECT_EQ(refused.error().message, kNonceUnavailable);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->body, kIndex);
  // The same table serves the page once random numbers can be drawn again, so the refusal is not
  // remembered.
  auto served = serve_asset(fixture.table(), "/", kPolicy);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->body.find(placeholder), std::string::npos);
}

TEST(AssetServerTest, PercentDecodingReplacesInvalidUtf8) {
  // An escaped slash becomes a real one, so decoding can add path segments.
  EXPECT_EQ(percent_decode_lossy("/a%2Fb"), "/a/b");
  EXPECT_EQ(percent_decode_lossy("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_lossy("/%E4%B8"), "/\xEF\xBF\xBD");  // a truncated sequence: one replacement
  EXPECT_EQ(percent_decode_lossy("/%"), "/%");
  EXPECT_EQ(percent_decode_lossy("/%4"), "/%4");
  EXPECT_EQ(percent_decode_lossy("/%ED%A0%80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is three faults
}

// The table compiled into the program from the front-end build.
TEST(EmbeddedAssetsTest, ThePolicyHashesEqualTheDigestsOfTheServedScripts) {
  const AssetTable& table = embedded_asset_table();
  std::vector<std::string> script_paths, expected;
  for (const EmbeddedAsset& e : table.entries) {
    if (!e.path.ends_with(".js")) continue;
    script_paths.emplace_back(e.path);
  }
  ASSERT_FALSE(script_paths.empty());
  auto lower = [](std::string s) {
    // The character goes in as unsigned because std::tolower is undefined for negative values
    // other than EOF, which bytes above 0x7F would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  // The built-in hash list follows the paths without regard to case, so a.js comes before B.js
  // although byte order puts B first. The stable sort keeps table order for paths that differ in
  // case alone.
  std::stable_sort(script_paths.begin(), script_paths.end(), [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  for (const std::string& path : script_paths) {
    auto served = serve_asset(table, path, config::release_security_policy());
    ASSERT_TRUE(served.has_value());
    // Without this check a script that failed to decompress would be answered by the entry page,
    // and the hash of that page would be compared instead.
    ASSERT_EQ(served->resolved_path, path);
    expected.push_back(sha256_source(served->body));
  }
  ASSERT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected);

  auto page = serve_asset(table, "/", config::release_security_policy());
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string::npos);
  const std::string& policy = *page->security_policy;
  std::string script_src = "script-src 'self'";
  for (const std::string& h : expected) script_src += " " + h;
  EXPECT_NE(policy.find(script_src), std::string::npos) << policy;
  // Ending in exactly 'self' plus the hashes also shows that no nonce source was added for this
  // page.
  EXPECT_TRUE(policy.ends_with(script_src)) << "script-src is the last directive: " << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_EQ(serve_asset(table, "/favicon.ico", config::release_security_policy())->content_type, "image/vnd.microsoft.icon");
}

TEST(EmbeddedAssetsTest, OnlyTheDevelopmentPolicyAdmitsTheDevelopmentServer) {
  EXPECT_EQ(config::release_security_policy().find("localhost:1420"), std::string_view::npos);
  EXPECT_NE(config::development_security_policy().find("connect-src 'self' ipc: vuru://localhost "
                                                       "http://localhost:1420 ws://localhost:1420 data: blob:"),
            std::string_view::npos);
  // These two checks tie the test to a build that does not use the development server; there the
  // configured policy has to be the release one.
  EXPECT_FALSE(config::uses_dev_server());
  EXPECT_EQ(config::configured_security_policy(), config::release_security_policy());
}

TEST(EmbeddedAssetsTest, BothPoliciesShutBaseAndFormsAndNameNoLoopbackPort80Origins) {
  for (std::string_view policy : {config::release_security_policy(), config::development_security_policy()}) {
    SCOPED_TRACE(policy);
    // The separators on both sides make the match a complete directive with 'none' as its single
    // source, so a longer source list would not pass.
    EXPECT_NE(policy.find("; base-uri 'none'; "), std::string_view::npos);
    EXPECT_NE(policy.find("; form-action 'none'; "), std::string_view::npos);
    EXPECT_EQ(policy.find("ipc.localhost"), std::string_view::npos);
    EXPECT_EQ(policy.find("asset.localhost"), std::string_view::npos);
    EXPECT_TRUE(policy.ends_with("script-src 'self'"));
  }
  // The served header keeps them.
  auto page = serve_asset(embedded_asset_table(), "/", config::release_security_policy());
  ASSERT_TRUE(page.has_value() && page->security_policy.has_value());
  EXPECT_NE(page->security_policy->find("base-uri 'none'"), std::string::npos);
  EXPECT_NE(page->security_policy->find("form-action 'none'"), std::string::npos);
}

}  // namespace
}  // namespace vuru::desktop::assets
