#include "core/capture/export.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "capture_fixture.hpp"
#include "core/common/utf8.hpp"
#include "core/json/writer.hpp"
#include "tests/common/echo_server.hpp"
#include "tests/common/shell_stub.hpp"

namespace vuru::core::capture {
namespace {

using testing::test_id;
using testing::test_record;

// The words of an exported command, or none when it is not in the strict single-quoted form.
std::optional<std::vector<std::string>> command_words(const std::string& command) {
  return vuru::testing::strict_posix_words(command);
}

// Header names made only of token characters, so the exporter keeps them.
const std::vector<std::string> kHostileNames = {"X-`touch$IFS'pwned'`", "X`&touch$IFS'pwned'&`", "X|touch", "X&touch&", "X'",
                                                "X!#$%&'*+-.^_`|~", "X-$IFS", "~", "#"};

// Every other record carries it: an unbalanced backtick in one part must not hide what another does.
const std::string kHostileMethod = "PO`touch$IFS'pwned'`ST";

// Raw mode sends the value itself as the body; safe mode a JSON document holding it, which the
// redaction writes back with the value inside.
CaptureRecord hostile_record(const std::string& v, CaptureExportMode mode, bool hostile_method) {
  CaptureRecord r = test_record(1, test_id(2));
  r.method = hostile_method ? kHostileMethod : "POST";
  const bool url_text = header_text(v) && v.find('\t') == std::string::npos;
  r.public_path_and_query = "/p/" + (url_text ? v : std::string("x"));
  const bool safe = mode == CaptureExportMode::safe;
  r.request_headers = {{"Content-Type", safe ? "application/json" : "text/plain"}, {"X-Hostile", v},
                       {"X-Api-Key", v}, {"Host", "app.example.test"}};
  for (const auto& name : kHostileNames) r.request_headers.push_back({name, "1"});
  std::string json_body = "{\"note\":";
  json::append_json_string(json_body, v);
  json_body += "}";
  r.request_body = cut_body_preview(safe ? json_body : v, 1 << 20);
  return r;
}

// The arguments the exporter means curl to get for the record.
std::vector<std::string> intended_arguments(const CaptureRecord& r, CaptureExportMode mode) {
  const bool safe = mode == CaptureExportMode::safe;
  std::vector<std::string> args = {"--request", r.method, "--url", display_url(r, mode).text};
  for (const auto& [name, value] : r.request_headers) {
    if (name == "Host" || value.find_first_of("\r\n") != std::string::npos || !header_text(value)) continue;
    const std::string sent = safe && is_sensitive_name(name) ? std::string(kRedacted) : value;
    // curl would leave out "Name: " with nothing but blanks after it; "Name;" sends it empty.
    const bool blank = sent.find_first_not_of(" \t") == std::string::npos;
    args.insert(args.end(), {"--header", blank ? name + ";" : name + ": " + sent});
  }
  if (r.request_body.total_size > 0) {
    args.insert(args.end(), {"--data-raw", safe ? redact_body(r.request_body, r.request_headers).text : r.request_body.bytes});
  }
  return args;
}

TEST(CurlExport, EveryShellGivesCurlTheIntendedArgumentsAndRunsNothingElse) {
  for (const std::string_view shell : vuru::testing::kPosixShells) {
    ASSERT_TRUE(vuru::testing::has_shell(shell)) << shell << " is missing: run scripts/install-deps";
  }
  const auto& texts = vuru::testing::hostile_shell_texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& v = texts[i];
    for (const auto mode : {CaptureExportMode::raw, CaptureExportMode::safe}) {
      SCOPED_TRACE((mode == CaptureExportMode::raw ? "raw: " : "safe: ") + v.substr(0, 80));
      const CaptureRecord r = hostile_record(v, mode, i % 2 == 1);
      const CaptureCurlExport out = build_curl_export(r, mode);
      const std::vector<std::string> intended = intended_arguments(r, mode);
      EXPECT_EQ(out.shell, "posix");
      EXPECT_FALSE(out.request_body_omitted);
      EXPECT_NO_THROW(boost::json::parse(out.to_json()));
      // Nothing but the program name, single-quoted words, blanks and continuations.
      std::vector<std::string> words = {"curl"};
      words.insert(words.end(), intended.begin(), intended.end());
      EXPECT_EQ(command_words(out.command), words) << out.command;
      for (const std::string_view shell : vuru::testing::kPosixShells) {
        const auto run = vuru::testing::run_with_stub(shell, "curl", out.command);
        EXPECT_EQ(run.exit_status, 0) << shell << ": " << run.output;
        EXPECT_EQ(run.calls, (std::vector<std::vector<std::string>>{intended})) << shell << ": " << run.output;
        EXPECT_TRUE(run.stray_files.empty()) << shell << " ran something: " << run.stray_files.front();
        EXPECT_EQ(run.output, "") << shell;
      }
    }
  }
}

TEST(CurlExport, MethodsAndUrlsThatAreNotTextNeverReachTheCommandOrItsJson) {
  struct Case {
    std::string method;
    std::string path;
    bool has_method;
    std::string url;
    std::vector<std::string> warnings;
    std::string safe_url = "";  // when safe mode writes the URL otherwise
  };
  const std::string method_warning = "已忽略包含非法字符的请求Method";
  const std::string url_warning = "URL包含无法作为文本导出的字节，已按百分号编码写入";
  const std::string host = "https://app.example.test";
  const std::vector<Case> cases = {
      {"GE\xFFT", "/a", false, host + "/a", {method_warning}},
      {std::string("GET\0", 4), "/a", false, host + "/a", {method_warning}},
      {"GET /x HTTP/1.1\r\nX: y", "/a", false, host + "/a", {method_warning}},
      {"", "/a", false, host + "/a", {method_warning}},
      {"PATCH", "/a\xFF\xFE" "b", true, host + "/a%FF%FEb", {url_warning}},
      {"GET", std::string("/a\0b\r\nc\td\x7F", 10), true, host + "/a%00b%0D%0Ac%09d%7F", {url_warning}},
      {"GET", "/\xC2\x85x/\xE4\xB8", true, host + "/%C2%85x/%E4%B8", {url_warning}},
      {"GE\x80T", "/\xED\xA0\x80", false, host + "/%ED%A0%80", {method_warning, url_warning}},
      // Each byte of an ill-formed sequence on its own; the character after it stays text.
      {"GET", "/\xC3x\x80y", true, host + "/%C3x%80y", {url_warning}},
      {"GET", "/\xC0\xAF\xF4\x90\x80\x80", true, host + "/%C0%AF%F4%90%80%80", {url_warning}},
      {"GET", "/\xF8\x88\x80\x80\x80\xF0\x9F\x98\x80", true, host + "/%F8%88%80%80%80\xF0\x9F\x98\x80", {url_warning}},
      // Safe mode changes a query's marked values only: every other byte stays as sent.
      {"GET", "/\xE4\xB8\xAD?q=\xE2\x80\x98", true, host + "/\xE4\xB8\xAD?q=\xE2\x80\x98", {}},
      // Bytes of a query that are not UTF-8 keep their escapes in safe mode too, escaped or raw.
      {"GET", "/a?q=%FE%41&token=x", true, host + "/a?q=%FE%41&token=x", {},
       host + "/a?q=%FE%41&token=%3CREDACTED%3E"},
      {"GET", "/a?q=\xFE\xC3", true, host + "/a?q=%FE%C3", {url_warning}, host + "/a?q=%FE%C3"},
  };
  for (const auto& c : cases) {
    for (const auto mode : {CaptureExportMode::raw, CaptureExportMode::safe}) {
      SCOPED_TRACE(c.path);
      CaptureRecord r = test_record(1, test_id(2));
      r.method = c.method;
      r.public_path_and_query = c.path;
      const CaptureCurlExport out = build_curl_export(r, mode);
      std::vector<std::string> args;
      if (c.has_method) args = {"--request", c.method};
      args.insert(args.end(), {"--url", mode == CaptureExportMode::safe && !c.safe_url.empty() ? c.safe_url : c.url});
      std::vector<std::string> words = {"curl"};
      words.insert(words.end(), args.begin(), args.end());
      EXPECT_EQ(command_words(out.command), words) << out.command;
      EXPECT_EQ(out.warnings, c.warnings);
      const auto written = boost::json::parse(out.to_json());
      EXPECT_EQ(std::string(written.at("command").as_string()), out.command);
      EXPECT_EQ(vuru::testing::run_with_stub("bash", "curl", out.command).calls,
                (std::vector<std::vector<std::string>>{args}));

      // The text report shows them escaped, one line each, and stays valid JSON too.
      const CaptureCopyDetail copy = build_copy_detail(r, mode);
      EXPECT_NO_THROW(boost::json::parse(copy.to_json())) << copy.text;
      EXPECT_EQ(std::count(copy.text.begin(), copy.text.end(), '\n'), 41);
    }
  }
}

TEST(CurlExport, LeavesOutHeadersItCannotPassSafely) {
  CaptureRecord r = test_record(1, test_id(2));
  r.request_headers = {{"@C:\\headers.txt", "x"}, {"Bad Name", "x"}, {std::string("X-\xFF"), "x"},
                       {"X-Esc", "a\x1b[0m"},     {"X-Lf", "a\nb"},  {"CONTENT-LENGTH", "5"},
                       {"X-Forwarded-For", "1.2.3.4"}, {"Connection", "close"}, {"Accept", "*/*"},
                       {std::string("X-Nul", 5), std::string("a\0b", 3)}};
  const CaptureCurlExport out = build_curl_export(r, CaptureExportMode::raw);
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"已忽略包含非法文本字节的请求Header名称",
                                                    "已忽略包含非法文本字节的请求Header名称",
                                                    "已忽略包含非法文本字节的请求Header名称",
                                                    "已忽略无法作为文本导出的Header：X-Esc",
                                                    "已忽略包含换行符的Header：X-Lf",
                                                    "已忽略无法作为文本导出的Header：X-Nul"}));
  EXPECT_EQ(out.command, "curl \\\n  '--request' 'GET' \\\n  '--url' 'https://app.example.test/items/1' \\\n"
                         "  '--header' 'Accept: */*'");
  EXPECT_EQ(out.shell, "posix");
}

// curl drops a header written "Name: " (nothing but blanks after the colon); "Name;" sends it
// empty. The exported command, run by curl against a loopback server, sends every captured header
// that has an empty or blank value.
TEST(CurlExport, SendsHeadersWithEmptyValues) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl missing";
  test::EchoServer server;
  CaptureRecord r = test_record(1, test_id(2));
  r.public_scheme = "http";
  r.public_host = "127.0.0.1:" + std::to_string(server.port());
  r.request_headers = {{"X-Empty", ""}, {"X-Blank", " \t "}, {"X-Set", "1"}, {"X-Spaced", " a "}};
  for (auto mode : {CaptureExportMode::raw, CaptureExportMode::safe}) {
    SCOPED_TRACE(mode == CaptureExportMode::raw ? "raw" : "safe");
    const CaptureCurlExport out = build_curl_export(r, mode);
    const auto words = command_words(out.command).value();
    EXPECT_NE(std::find(words.begin(), words.end(), "X-Empty;"), words.end()) << out.command;
    EXPECT_NE(std::find(words.begin(), words.end(), "X-Blank;"), words.end()) << out.command;
    EXPECT_NE(std::find(words.begin(), words.end(), "X-Spaced:  a "), words.end()) << out.command;
    ASSERT_EQ(test::run_without_proxy("timeout 60 " + out.command + " >/dev/null 2>&1"), 0) << out.command;
    const auto requests = server.take();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0].first;
    for (std::string_view line : {"\r\nX-Empty:\r\n", "\r\nX-Blank:\r\n", "\r\nX-Set: 1\r\n", "\r\nX-Spaced:  a \r\n"}) {
      EXPECT_NE(head.find(line), std::string::npos) << line << " in " << head;
    }
  }
}

TEST(CurlExport, OmitsBodiesItCannotInline) {
  CaptureRecord r = test_record(1, test_id(2));
  r.request_body = {std::string("ab", 2), 10, true};
  for (auto mode : {CaptureExportMode::raw, CaptureExportMode::safe}) {
    const CaptureCurlExport out = build_curl_export(r, mode);
    EXPECT_TRUE(out.request_body_omitted);
    EXPECT_EQ(out.warnings, (std::vector<std::string>{"请求Body预览已截断，cURL命令未包含不完整Body"}));
  }
  // A NUL cannot be an argument, ill-formed UTF-8 is no text, and a terminal acts on controls
  // pasted into it.
  for (const std::string& bytes : {std::string("a\0b", 3), std::string("a\xFF"), std::string("a\x1b[201~b"),
                                   std::string("a\x7F"), std::string("a\xC2\x9B" "b")}) {
    r.request_body = cut_body_preview(bytes, 100);
    const CaptureCurlExport binary = build_curl_export(r, CaptureExportMode::raw);
    EXPECT_TRUE(binary.request_body_omitted);
    EXPECT_EQ(binary.warnings, (std::vector<std::string>{"请求Body包含无法安全内联到Shell命令的二进制数据，已省略"}));
    EXPECT_EQ(binary.command.find("--data"), std::string::npos);
  }
  r.request_body = {};
  const CaptureCurlExport none = build_curl_export(r, CaptureExportMode::raw);
  EXPECT_FALSE(none.request_body_omitted);
  EXPECT_EQ(none.command.find("--data"), std::string::npos);
}

CaptureRecord secret_record() {
  CaptureRecord r = test_record(1, test_id(2));
  r.method = "POST";
  r.public_path_and_query = "/a?token=x&q=a%20b";
  r.upstream_path_and_query = "/a?token=x&q=a%20b";
  r.request_headers = {{"Authorization", "Bearer s3cr3t-auth"}, {"X-Api-Key", "k3y-value"}, {"Host", "h.example"},
                       {"Content-Length", "64"}, {"Content-Type", "Application/Problem+JSON; charset=utf-8"}};
  r.request_body = cut_body_preview(R"({"user":"u","nested":{"password":{"p":"pw-s3cr3t"}},"list":[{"api_key":"l1st-s3cr3t"}]})",
                                    1 << 20);
  return r;
}

TEST(SafeExport, RedactsEverySecretAndCountsEachReplacement) {
  const CaptureRecord r = secret_record();
  const CaptureCurlExport curl = build_curl_export(r, CaptureExportMode::safe);
  // URL 1, two headers, two JSON members.
  EXPECT_EQ(curl.redaction_count, 5u);
  const auto argv = command_words(curl.command).value();
  for (const std::string& arg : argv) {
    for (std::string_view secret : {"s3cr3t-auth", "k3y-value", "pw-s3cr3t", "l1st-s3cr3t", "token=x"})
      EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    EXPECT_FALSE(arg.starts_with("Host:") || arg.starts_with("Content-Length:")) << arg;
  }
  EXPECT_EQ(argv[4], "https://app.example.test/a?token=%3CREDACTED%3E&q=a%20b");
  EXPECT_EQ(argv.back(), R"({"user":"u","nested":{"password":"<REDACTED>"},"list":[{"api_key":"<REDACTED>"}]})");

  const CaptureCopyDetail copy = build_copy_detail(r, CaptureExportMode::safe);
  // Both paths, two headers, two JSON members.
  EXPECT_EQ(copy.redaction_count, 6u);
  for (std::string_view secret : {"s3cr3t-auth", "k3y-value", "pw-s3cr3t", "l1st-s3cr3t", "token=x"})
    EXPECT_EQ(copy.text.find(secret), std::string::npos) << secret;

  const CaptureCopyDetail raw = build_copy_detail(r, CaptureExportMode::raw);
  EXPECT_EQ(raw.redaction_count, 0u);
  EXPECT_NE(raw.text.find("Authorization: Bearer s3cr3t-auth"), std::string::npos);
}

// The service's ticket, and credentials that travel inside URLs: a Referer or Location query, a
// sign-in fragment, a transport error that quotes the URL it failed on.
TEST(SafeExport, HidesTheTicketAndCredentialsInsideUrls) {
  CaptureRecord r = test_record(1, test_id(2));
  r.request_headers = {{"X-Vexlin-Public-Request-Ticket", "t1ck3t"},
                       {"Referer", "https://app.example.test/cb?access_token=r3f-s3cr3t&page=2"},
                       {"Accept", "text/html;q=0.9"}};
  r.response_headers = {{"Location", "/done#/home?state=ok&access_token=l0c-s3cr3t&expires_in=60"},
                        {"Content-Location", "/x#access_token=fr4g-s3cr3t&state=ok"},
                        {"Link", "<https://app.example.test/p?page=3&sessionid=l1nk-s3cr3t>; rel=\"next\""}};
  r.error_stage = "upstream";
  r.error_message = "connect to 'http://127.0.0.1:9/a?id=7&api_key=3rr-s3cr3t' failed";
  const std::string_view secrets[] = {"t1ck3t", "r3f-s3cr3t", "l0c-s3cr3t", "fr4g-s3cr3t", "l1nk-s3cr3t", "3rr-s3cr3t"};

  const CaptureCopyDetail copy = build_copy_detail(r, CaptureExportMode::safe);
  for (std::string_view secret : secrets) EXPECT_EQ(copy.text.find(secret), std::string::npos) << secret;
  for (std::string_view kept :
       {"X-Vexlin-Public-Request-Ticket: <REDACTED>", "Referer: https://app.example.test/cb?access_token=%3CREDACTED%3E&page=2",
        "Accept: text/html;q=0.9", "Location: /done#/home?state=ok&access_token=%3CREDACTED%3E&expires_in=60",
        "Content-Location: /x#access_token=%3CREDACTED%3E&state=ok",
        "Link: <https://app.example.test/p?page=3&sessionid=%3CREDACTED%3E>; rel=\"next\"",
        "Message: connect to 'http://127.0.0.1:9/a?id=7&api_key=%3CREDACTED%3E' failed"}) {
    EXPECT_NE(copy.text.find(kept), std::string::npos) << kept << "\n" << copy.text;
  }
  EXPECT_EQ(copy.redaction_count, 6u);

  const CaptureCurlExport curl = build_curl_export(r, CaptureExportMode::safe);
  EXPECT_EQ(curl.redaction_count, 2u);
  const auto argv = command_words(curl.command).value();
  for (const std::string& arg : argv)
    for (std::string_view secret : secrets) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;

  // Raw mode keeps everything as captured.
  const CaptureCopyDetail raw = build_copy_detail(r, CaptureExportMode::raw);
  for (std::string_view secret : secrets) EXPECT_NE(raw.text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(raw.redaction_count, 0u);
}

// A URL's user part carries its password in the clear: a Referer, a Location and an error message
// keep the user and the host but not the password.
TEST(SafeExport, HidesThePasswordOfAUrlsUserPart) {
  CaptureRecord r = test_record(1, test_id(2));
  r.request_headers = {{"Referer", "https://ann:us3r-s3cr3t@app.example.test/x"}};
  r.response_headers = {{"Location", "ftp://bob:l0c-s3cr3t@files.example.test/a?page=2"}};
  r.error_stage = "upstream";
  r.error_message = "connect to 'http://eve:3rr-s3cr3t@127.0.0.1:9/' failed";
  const CaptureCopyDetail copy = build_copy_detail(r, CaptureExportMode::safe);
  for (std::string_view kept : {"Referer: https://ann:%3CREDACTED%3E@app.example.test/x",
                                "Location: ftp://bob:%3CREDACTED%3E@files.example.test/a?page=2",
                                "Message: connect to 'http://eve:%3CREDACTED%3E@127.0.0.1:9/' failed"}) {
    EXPECT_NE(copy.text.find(kept), std::string::npos) << kept << "\n" << copy.text;
  }
  EXPECT_EQ(copy.redaction_count, 3u);
}

// What the free-text rules find is hidden in a JSON body's strings and in every header's value, as
// in the URL line: a service echoing its own link, a database URL in a string, a signed token or a
// Bearer value under a header name outside the list. Only the secret goes.
TEST(SafeExport, HidesCredentialsInsideBodyStringsAndOtherHeaders) {
  CaptureRecord r = test_record(1, test_id(2));
  r.method = "POST";
  r.request_headers = {{"Content-Type", "application/json"},
                       {"X-Debug", "Bearer b3arer-s3cr3t"},
                       {"X-Forwarded-Id", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.jwt-s3cr3t"},
                       {"X-Env", "DB_PASS=env-s3cr3t"}};
  r.request_body = cut_body_preview(
      R"({"self":"https://api.test/items?page=2&token=s3lf-s3cr3t","db":"postgres://u:db-s3cr3t@db.test/x","n":1})",
      1 << 20);
  const std::string_view secrets[] = {"b3arer-s3cr3t", "jwt-s3cr3t", "env-s3cr3t", "s3lf-s3cr3t", "db-s3cr3t"};
  const CaptureCopyDetail copy = build_copy_detail(r, CaptureExportMode::safe);
  const CaptureCurlExport curl = build_curl_export(r, CaptureExportMode::safe);
  for (std::string_view secret : secrets) {
    EXPECT_EQ(copy.text.find(secret), std::string::npos) << secret << "\n" << copy.text;
    EXPECT_EQ(curl.command.find(secret), std::string::npos) << secret << "\n" << curl.command;
  }
  EXPECT_EQ(copy.redaction_count, 5u);
  EXPECT_EQ(curl.redaction_count, 5u);
  for (std::string_view kept : {"X-Debug: Bearer <REDACTED>", "X-Env: DB_PASS=%3CREDACTED%3E",
                                R"("self":"https://api.test/items?page=2&token=%3CREDACTED%3E")",
                                R"("db":"postgres://u:%3CREDACTED%3E@db.test/x","n":1)"}) {
    EXPECT_NE(copy.text.find(kept), std::string::npos) << kept << "\n" << copy.text;
  }
}

TEST(SafeExport, StepsFollowTheirRules) {
  EXPECT_EQ(redact_query("/a?token=x&q=a%20b").text, "/a?token=%3CREDACTED%3E&q=a%20b");
  EXPECT_EQ(redact_query("/a?q=a+b&&Api%2DKey=1&x").text, "/a?q=a+b&&Api%2DKey=%3CREDACTED%3E&x");
  EXPECT_EQ(redact_query("/plain").count, 0u);
  EXPECT_EQ(redact_query("/a?").text, "/a?");
  EXPECT_EQ(redact_query("/a?flag").text, "/a?flag");
  for (std::string_view name : {"Authorization", "Proxy-Authorization", "Set-Cookie", "X-Api-Key", "private_key",
                                "csrf_token", "sessionid", "client_secret", "X-Signature", "Tokens-Used"})
    EXPECT_TRUE(is_sensitive_name(name)) << name;
  EXPECT_FALSE(is_sensitive_name("Accept"));
  EXPECT_FALSE(is_sensitive_name("Content-Type"));

  const std::vector<CaptureHeaderLine> json_headers = {{"content-type", "application/json"}};
  const std::vector<CaptureHeaderLine> form_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const std::vector<CaptureHeaderLine> text_headers = {{"Content-Type", "text/plain"}};
  struct Case {
    std::string body;
    std::vector<CaptureHeaderLine> headers;
    std::string text;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"{not json", json_headers, "<REDACTED: INVALID_OR_UNSTRUCTURED_JSON>", 1},
      {"hello", text_headers, "<REDACTED: UNSTRUCTURED_BODY>", 1},
      {"hello", {}, "<REDACTED: UNSTRUCTURED_BODY>", 1},
      {"user=a&password=b", form_headers, "user=a&password=%3CREDACTED%3E", 1},
      // Bytes that are not text become the escapes that mean the same to a form reader.
      {"user=%FE\xC3&password=b", form_headers, "user=%FE%C3&password=%3CREDACTED%3E", 1},
      {"n=caf\xC3\xA9\xFF&t=\x01\t\r\n\x7F\xC2\x9B&token=\xFF", form_headers,
       "n=caf\xC3\xA9%FF&t=%01%09%0D%0A%7F%C2%9B&token=%3CREDACTED%3E", 1},
      {"a=1+2&token&x=%41", form_headers, "a=1+2&token&x=%41", 0},
      // Only the marked values change: order, layout and numbers stay as sent.
      {R"({"b":{},"a":[]})", json_headers, R"({"b":{},"a":[]})", 0},
      {"{ \"password\" :\n { \"p\": 1 } , \"n\": 1.50, \"l\": [{\"api_key\":-0}, {\"token\":[1]}] }", json_headers,
       "{ \"password\" :\n \"<REDACTED>\" , \"n\": 1.50, \"l\": [{\"api_key\":\"<REDACTED>\"}, {\"token\":\"<REDACTED>\"}] }", 3},
      {R"({"a":"\u00e9","secret":"x\"y"})", json_headers, R"({"a":"\u00e9","secret":"<REDACTED>"})", 1},
      // A text the readers refuse is refused here too, inside a replaced value as well.
      {"{\"a\":\"\xFF\",\"token\":1}", json_headers, "<REDACTED: INVALID_OR_UNSTRUCTURED_JSON>", 1},
      {"{\"token\":{\"a\":\"\xFF\"}}", json_headers, "<REDACTED: INVALID_OR_UNSTRUCTURED_JSON>", 1},
      {R"({"token":1e999})", json_headers, "<REDACTED: INVALID_OR_UNSTRUCTURED_JSON>", 1},
  };
  for (const auto& c : cases) {
    const RedactedText out = redact_body(cut_body_preview(c.body, 1 << 20), c.headers);
    EXPECT_EQ(out.text, c.text) << c.body;
    EXPECT_EQ(out.count, c.count) << c.body;
  }
  EXPECT_EQ(redact_body({"x", 5, true}, json_headers).text, "<REDACTED: TRUNCATED_BODY>");
}

TEST(CopyDetail, WritesFortyTwoEntriesForAnInProgressRecord) {
  CaptureRecord r = test_record(1, test_id(2));
  r.started_at = Timestamp::from_unix(1700000001, 120000000);
  const CaptureCopyDetail out = build_copy_detail(r, CaptureExportMode::raw);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = out.text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(out.text.substr(start, at - start));
  lines.push_back(out.text.substr(start));
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0], "Vexlin Vuru HTTP Capture");
  EXPECT_EQ(lines[7], "Started At: 2023-11-14 22:13:21.12 +00:00:00");
  EXPECT_EQ(lines[8], "Completed At: -");
  EXPECT_EQ(lines[11], "Status: InProgress");
  EXPECT_EQ(lines[12], "Status Code: -");
  EXPECT_EQ(lines[13], "Duration: -");
  EXPECT_EQ(lines[18], "Upstream URL: http://127.0.0.1:8080/items/1");
  EXPECT_EQ(lines[27], "<empty>");
  EXPECT_EQ(lines[29], "[Request Body, preview=0 bytes, total=0 bytes, truncated=false]");
  EXPECT_EQ(lines[30], "");
  EXPECT_EQ(lines[41], "Message: -");

  r.response_body = cut_body_preview(std::string(17, '\0'), 1 << 20);
  const std::string binary = build_copy_detail(r, CaptureExportMode::raw).text;
  EXPECT_NE(binary.find("00000010  00" + std::string(45, ' ') + "  ."), std::string::npos);
  EXPECT_EQ(build_copy_detail(r, CaptureExportMode::raw).text, binary);
}

// The safe copy of a form body that is not UTF-8 shows each such byte as its escape, so that the
// copy (and its JSON) stays valid UTF-8 and still says which bytes were sent.
TEST(CopyDetail, SafeCopyShowsFormBytesThatAreNotTextAsEscapes) {
  CaptureRecord r = test_record(1, test_id(2));
  r.method = "POST";
  r.request_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.request_body = cut_body_preview("name=\xFF&password=x&note=caf\xC3\xA9", 1 << 20);
  const CaptureCopyDetail copy = build_copy_detail(r, CaptureExportMode::safe);
  EXPECT_TRUE(is_valid_utf8(copy.text));
  EXPECT_NE(copy.text.find("\r\nname=%FF&password=%3CREDACTED%3E&note=caf\xC3\xA9\r\n"), std::string::npos) << copy.text;
  const std::string json = copy.to_json();
  EXPECT_EQ(json.find("\xEF\xBF\xBD"), std::string::npos) << json;
  EXPECT_EQ(std::string(boost::json::parse(json).at("text").as_string()), copy.text);
}

TEST(CopyDetail, LookupsGiveNoneForUnknownIds) {
  auto store = InMemoryRequestDebugStore::create({}).value();
  EXPECT_FALSE(copy_detail(*store, test_id(1), CaptureExportMode::raw).value());
  EXPECT_FALSE(export_curl(*store, test_id(1), CaptureExportMode::safe).value());
  ASSERT_TRUE(store->insert(test_record(1, test_id(2))));
  const auto out = export_curl(*store, test_id(1), CaptureExportMode::safe).value();
  ASSERT_TRUE(out);
  const auto written = boost::json::parse(out->to_json()).as_object();
  EXPECT_EQ(written.at("mode"), "safe");
  EXPECT_EQ(written.begin()->key(), "command");
}

}  // namespace
}  // namespace vuru::core::capture
