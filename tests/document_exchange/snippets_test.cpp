// Request code snippets: the normalised request (operation lookup, URL, query, headers, body,
// content type), the five templates, and the snippets run by their own tools against a
// loopback echo server.

#include "core/document_exchange/snippets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/api_document/workspace_save.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "tests/common/echo_server.hpp"
#include "tests/common/shell_stub.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::code_of;
using testing::message_of;
using testing::parse;

// Splices one operation, given as JSON text, into the smallest document these tests use: groups
// and schemas are empty and operations holds just this entry. The text goes in as it stands, so it
// must be one complete JSON object with its own escapes already in place.
boost::json::value snippet_document(std::string_view operation_json) {
  return parse(R"({"schema_version":1,"groups":[],"schemas":[],"operations":[)" + std::string(operation_json) + "]}");
}

// Joins the headers in the order the request holds them, each pair closed by ";". Comparing this
// text therefore checks order, spelling and duplicates at once. An empty list gives "", while a
// header with an empty value still shows, as "Content-Type=;".
std::string headers_text(const SnippetRequest& request) {
  std::string out;
  for (const auto& [name, value] : request.headers) out += name + "=" + value + ";";
  return out;
}

std::string body_text(const SnippetRequest& request) {
  if (!request.body) return "<none>";
  std::string out;
  json::Writer writer(out);
  writer.any(*request.body);
  return out;
}

// Each case runs one operation against one base URL and checks either the resulting URL and method
// or the error code and message.
TEST(SnippetRequest, OperationMethodAndUrl) {
  struct Case {
    std::string operation;
    std::string base;
    std::string code;
    // Holds the URL when the case expects "<ok>" and the error message otherwise. An empty message
    // means that only the code is compared.
    std::string url_or_message;
    std::string method;
  };
  // A missing method means GET, but a present empty one is refused. Blanks become %20 in the path
  // and + in the query. A path field without an example leaves its placeholder, encoded as
  // %7Bid%7D, while a query field without one is dropped: "/q?k=1" with s="a b" and a bare n gives
  // "?k=1&s=a+b". A query in the operation's example replaces the query fields altogether; there a
  // name without a value gives "p=" and an entry without a name is skipped.
  const Case cases[] = {
      {R"({"id":"a","method":"post","path":"/x"})", "https://api.test", "<ok>", "https://api.test/x", "POST"},
      {R"({"id":"a","path":"/x"})", "https://api.test", "<ok>", "https://api.test/x", "GET"},
      {R"({"id":"a","method":" get ","path":"/x"})", "https://api.test", "<ok>", "https://api.test/x", "GET"},
      {R"({"id":"a","method":"TRACE"})", "https://api.test", "DOCUMENT_METHOD_INVALID", "当前接口 Method 不支持代码生成", ""},
      {R"({"id":"a","method":""})", "https://api.test", "DOCUMENT_METHOD_INVALID", "", ""},
      {R"({"id":" a "})", "https://api.test", "<ok>", "https://api.test/", "GET"},
      {R"({"id":"b"})", "https://api.test", "DOCUMENT_OPERATION_NOT_FOUND", "当前文档接口不存在", ""},
      {R"({"id":"a","path":"users"})", "https://api.test/v1///", "<ok>", "https://api.test/v1/users", "GET"},
      {R"({"id":"a","path":"/"})", "https://api.test", "<ok>", "https://api.test/", "GET"},
      {R"({"id":"a","path":"/u/{id}/{x}","path_fields":[{"name":"id","example":42},{"name":"x","example":"a b"}]})",
       "HTTPS://API.test:443", "<ok>", "https://api.test/u/42/a%20b", "GET"},
      {R"({"id":"a","path":"/u/{id}","path_fields":[{"name":"id"}]})", "http://h", "<ok>", "http://h/u/%7Bid%7D", "GET"},
      {R"({"id":"a","path":"/q?","query_fields":[]})", "http://h", "<ok>", "http://h/q", "GET"},
      {R"({"id":"a","path":"/q?k=1","query_fields":[{"name":"s","example":"a b"},{"name":"n"}]})", "http://h", "<ok>",
       "http://h/q?k=1&s=a+b", "GET"},
      {R"({"id":"a","query_fields":[{"name":"s","example":"x"}],"examples":[{"request":{"query":[{"name":" p "},{"value":1}]}}]})",
       "http://h", "<ok>", "http://h/?p=", "GET"},
      {R"({"id":"a"})", "ftp://h", "DOCUMENT_BASE_URL_INVALID", "代码生成只支持 HTTP 或 HTTPS 地址", ""},
      {R"({"id":"a"})", "mailto:x@y", "DOCUMENT_BASE_URL_INVALID", "代码生成只支持 HTTP 或 HTTPS 地址", ""},
      {R"({"id":"a"})", "not a url", "DOCUMENT_BASE_URL_INVALID", "代码生成目标地址无效", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " @ " + c.base);
    // A trimmed id finds the operation whatever blanks either side holds.
    auto request = build_snippet_request(snippet_document(c.operation), "a ", c.base, std::nullopt, {});
    EXPECT_EQ(code_of(request), c.code);
    if (request) {
      EXPECT_EQ(request->url, c.url_or_message);
      EXPECT_EQ(request->method, c.method);
    } else if (!c.url_or_message.empty()) {
      EXPECT_EQ(message_of(request), c.url_or_message);
    }
  }
}

// Headers come from four places: the operation's header fields, its first example, the session and
// the separate authorization value. The cases fix which source wins, in what order the headers
// appear and when Content-Type is added or removed.
TEST(SnippetRequest, HeadersAndBody) {
  struct Case {
    std::string operation;
    std::vector<RequestHeaderInput> session;
    std::optional<std::string> authorization;
    std::string headers;
    std::string body;
  };
  // Authorization and Cookie from the document are dropped, while the session's Cookie is kept;
  // Host and X-Vexlin-Debug never get through. Names match without regard to case, so the
  // session's "content-type" replaces the documented "Content-Type" and keeps its own spelling.
  // Without a body Content-Type disappears; with one it defaults to application/json, yet an
  // explicit empty content_type stays empty. An example request with neither "headers" nor "body"
  // is itself the body, so {"a":1} is sent whole and false counts as a body, but null does not.
  const Case cases[] = {
      {R"({"id":"a","header_fields":[{"name":"Authorization","example":"x"},{"name":"Cookie"},{"name":" X-Id ","example":5}],
          "examples":[{"request":{"headers":[{"name":"cookie","value":"c"},{"name":"X-Trace","value":"t"},{"name":"Host"}]}}]})",
       {{"Cookie", "s=1"}, {"Host", "evil"}, {"X-Vexlin-Debug", "1"}}, std::nullopt, "X-Id=5;X-Trace=t;Cookie=s=1;", "<none>"},
      {R"({"id":"a","header_fields":[{"name":"Content-Type","example":"text/plain"}],"examples":[{"request":{"body":"  "}}]})",
       {{"content-type", "x/y"}}, std::nullopt, "", "<none>"},
      {R"({"id":"a","header_fields":[{"name":"Content-Type","example":"text/plain"}],"examples":[{"request":{"body":{"a":1}}}]})",
       {{"content-type", "x/y"}}, std::nullopt, "content-type=x/y;", R"({"a":1})"},
      {R"({"id":"a","content_type":"","examples":[{"request":{"a":1}}]})", {}, std::nullopt, "Content-Type=;", R"({"a":1})"},
      {R"({"id":"a","examples":[{"request":{"headers":[],"body":[1]}}]})", {}, std::nullopt, "Content-Type=application/json;", "[1]"},
      {R"({"id":"a","examples":[{"request":{"headers":[{"name":"X","value":"1"}]}}]})", {}, std::nullopt, "X=1;", "<none>"},
      {R"({"id":"a","examples":[{"request":"raw text"},{"request":{"b":2}}]})", {}, std::nullopt,
       "Content-Type=application/json;", R"("raw text")"},
      {R"({"id":"a","examples":[{"request":null}]})", {}, std::nullopt, "", "<none>"},
      {R"({"id":"a","examples":[{"request":false}]})", {}, std::nullopt, "Content-Type=application/json;", "false"},
      {R"({"id":"a"})", {{"authorization", "old"}, {"X", "1"}}, std::string("  Bearer t  "), "Authorization=Bearer t;X=1;", "<none>"},
      {R"({"id":"a"})", {}, std::string("   "), "", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    auto request = build_snippet_request(snippet_document(c.operation), "a", "http://h", c.authorization, c.session);
    // Stops the test here on failure, because the two checks below dereference the result.
    ASSERT_TRUE(request) << message_of(request);
    EXPECT_EQ(headers_text(*request), c.headers);
    EXPECT_EQ(body_text(*request), c.body);
  }
}

// Builds the request by hand, without the builder's normalisation, so that the templates alone
// decide the escaping. The URL carries a single quote, which ends a string in shell and PHP. The
// header value adds a double quote, a backslash, a tab and a non-ASCII character.
SnippetRequest template_request(bool with_headers, std::optional<boost::json::value> body) {
  SnippetRequest request;
  request.method = "POST";
  request.url = "https://api.test/it's";
  if (with_headers) request.headers = {{"X-A", "q\"\\'\t中"}};
  request.body = std::move(body);
  return request;
}

TEST(SnippetTemplates, ExactTexts) {
  // true, null and a nested list are chosen because Python spells the first two differently (True,
  // None) and the list shows the indentation at a second level.
  const auto object_body = parse(R"({"a":true,"b":null,"c":[1]})");
  struct Case {
    DocumentSnippetLanguage language;
    bool headers;
    std::optional<boost::json::value> body;
    std::string code;
  };
  // A text body is sent as its bare characters, whereas an object is laid out as JSON indented by
  // two spaces. Single quotes are handled per language: the shell form closes the string, adds \'
  // and reopens it, so it's becomes 'it'\''s', while PHP writes \' inside the string. Without
  // headers, JavaScript and Python keep an empty block with a blank line, and curl, PHP and Java
  // leave the headers out. Python passes an object through json= but a text through data= as UTF-8
  // bytes.
  const Case cases[] = {
      {DocumentSnippetLanguage::curl, false, std::nullopt,
       "curl \\\n  '--request' 'POST' \\\n  '--url' 'https://api.test/it'\\''s'"},
      {DocumentSnippetLanguage::curl, true, boost::json::value("b\\'"),
       "curl \\\n  '--request' 'POST' \\\n  '--url' 'https://api.test/it'\\''s' \\\n  '--header' 'X-A: q\"\\'\\''\t中' \\\n"
       "  '--data-raw' 'b\\'\\'''"},
      {DocumentSnippetLanguage::java_script_fetch, false, std::nullopt,
       "const response = await fetch(\"https://api.test/it's\", {\n  method: \"POST\",\n  headers: {\n\n  },\n});\n\n"
       "const data = await response.json();\nconsole.log(data);"},
      {DocumentSnippetLanguage::java_script_fetch, true, object_body,
       "const response = await fetch(\"https://api.test/it's\", {\n  method: \"POST\",\n  headers: {\n"
       "    \"X-A\": \"q\\\"\\\\'\\t中\",\n  },\n  body: \"{\\n  \\\"a\\\": true,\\n  \\\"b\\\": null,\\n  \\\"c\\\": [\\n    1\\n  ]\\n}\",\n});\n\n"
       "const data = await response.json();\nconsole.log(data);"},
      {DocumentSnippetLanguage::php_curl, false, std::nullopt,
       "<?php\n\n$curl = curl_init();\n\ncurl_setopt_array($curl, [\n    CURLOPT_URL => 'https://api.test/it\\'s',\n"
       "    CURLOPT_RETURNTRANSFER => true,\n    CURLOPT_CUSTOMREQUEST => 'POST',\n]);\n\n$response = curl_exec($curl);\n\n"
       "if ($response === false) {\n    throw new RuntimeException(curl_error($curl));\n}\n\ncurl_close($curl);\necho $response;\n"},
      {DocumentSnippetLanguage::php_curl, true, boost::json::value("b\\"),
       "<?php\n\n$curl = curl_init();\n\ncurl_setopt_array($curl, [\n    CURLOPT_URL => 'https://api.test/it\\'s',\n"
       "    CURLOPT_RETURNTRANSFER => true,\n    CURLOPT_CUSTOMREQUEST => 'POST',\n    CURLOPT_HTTPHEADER => [\n"
       "        'X-A: q\"\\\\\\'\t中',\n    ],\n    CURLOPT_POSTFIELDS => 'b\\\\',\n]);\n\n$response = curl_exec($curl);\n\n"
       "if ($response === false) {\n    throw new RuntimeException(curl_error($curl));\n}\n\ncurl_close($curl);\necho $response;\n"},
      {DocumentSnippetLanguage::python_requests, false, boost::json::value("s"),
       "import requests\n\nresponse = requests.request(\n    method=\"POST\",\n    url=\"https://api.test/it's\",\n"
       "    headers={\n\n    },\n    data=\"s\".encode(\"utf-8\")\n)\n\nresponse.raise_for_status()\nprint(response.json())\n"},
      {DocumentSnippetLanguage::python_requests, false, object_body,
       "import requests\n\nresponse = requests.request(\n    method=\"POST\",\n    url=\"https://api.test/it's\",\n"
       "    headers={\n\n    },\n    json={\n  \"a\": True,\n  \"b\": None,\n  \"c\": [\n    1\n  ]\n}\n)\n\n"
       "response.raise_for_status()\nprint(response.json())\n"},
      {DocumentSnippetLanguage::java_http_client, false, std::nullopt,
       "import java.net.URI;\nimport java.net.http.HttpClient;\nimport java.net.http.HttpRequest;\nimport java.net.http.HttpResponse;\n\n"
       "HttpClient client = HttpClient.newHttpClient();\n\nHttpRequest request = HttpRequest.newBuilder()\n"
       "        .uri(URI.create(\"https://api.test/it's\"))\n        .method(\"POST\", HttpRequest.BodyPublishers.noBody())\n"
       "        .build();\n\nHttpResponse<String> response = client.send(\n        request,\n        HttpResponse.BodyHandlers.ofString()\n"
       ");\n\nSystem.out.println(response.body());"},
      {DocumentSnippetLanguage::java_http_client, true, parse(R"({"a":1})"),
       "import java.net.URI;\nimport java.net.http.HttpClient;\nimport java.net.http.HttpRequest;\nimport java.net.http.HttpResponse;\n\n"
       "HttpClient client = HttpClient.newHttpClient();\n\nHttpRequest request = HttpRequest.newBuilder()\n"
       "        .uri(URI.create(\"https://api.test/it's\"))\n        .header(\"X-A\", \"q\\\"\\\\'\\t中\")\n"
       "        .method(\"POST\", HttpRequest.BodyPublishers.ofString(\"{\\n  \\\"a\\\": 1\\n}\"))\n"
       "        .build();\n\nHttpResponse<String> response = client.send(\n        request,\n        HttpResponse.BodyHandlers.ofString()\n"
       ");\n\nSystem.out.println(response.body());"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.language)) + (c.headers ? " headers" : "") + (c.body ? " body" : ""));
    // The whole text must match, down to its end: the PHP and Python snippets finish with a line
    // break, the curl, JavaScript and Java ones do not.
    EXPECT_EQ(render_snippet(c.language, template_request(c.headers, c.body)), c.code);
  }
}

TEST(SnippetTemplates, HeadersWithLineBreaksOrNulAreLeftOutOfEveryLanguageWithAComment) {
  // The clean request holds just the header that survives filtering. Its rendering is the baseline
  // for the broken one, which differs only by headers that must vanish, so any trace they leave in
  // the code shows up as a difference.
  SnippetRequest clean = template_request(false, boost::json::value("b"));
  clean.headers = {{"X-Ok", "1"}};
  SnippetRequest broken = clean;
  // Strings with a NUL are built with an explicit length, since the constructor from a plain
  // literal would stop at the NUL and lose the very character under test. X-Ok stands between two
  // bad headers to show that filtering goes on past a dropped one.
  broken.headers = {{"X-Lf", "a\nb"},        {"X-Ok", "1"},           {"X-Cr", "a\rb"},
                    {"X-Nul", std::string("a\0b", 3)}, {"Bad\nName", "v"}, {std::string("X\0", 2), "v"},
                    {"X-Crlf", "a\r\nInjected: 1"}};
  const std::string note = "已省略包含换行符或空字符的Header";
  // One note per dropped header, in header order. A note names the header only if the name itself
  // is clean: repeating "Bad\nName" would end the comment line early and turn the rest into code.
  // The fourth and fifth notes are therefore bare.
  const std::vector<std::string> notes = {note + "：X-Lf", note + "：X-Cr", note + "：X-Nul", note, note, note + "：X-Crlf"};
  // Pairs each language with the marker that starts its line comments.
  const std::pair<DocumentSnippetLanguage, std::string> languages[] = {
      {DocumentSnippetLanguage::curl, "#"},          {DocumentSnippetLanguage::java_script_fetch, "//"},
      {DocumentSnippetLanguage::php_curl, "//"},     {DocumentSnippetLanguage::python_requests, "#"},
      {DocumentSnippetLanguage::java_http_client, "//"}};
  for (const auto& [language, marker] : languages) {
    SCOPED_TRACE(std::string(to_string(language)));
    std::string comments;
    for (const auto& n : notes) comments += marker + " " + n + "\n";
    // For PHP the expected text is cut open after "<?php" and its two line breaks, which are 7
    // characters, hence substr(7). The notes and a blank line go in there, since text before the
    // opening tag would be printed as output instead of being read as a comment.
    const std::string without = render_snippet(language, clean);
    // PHP's comments follow the opening tag and its empty line.
    const std::string expected = language == DocumentSnippetLanguage::php_curl
                                     ? "<?php\n\n" + comments + "\n" + without.substr(7)
                                     : comments + without;
    EXPECT_EQ(render_snippet(language, broken), expected);
  }

  // From a document: an example header value with a line break never reaches the code.
  const auto document = snippet_document(
      R"({"id":"a","method":"POST","header_fields":[{"name":"X-Split","example":"a\r\nInjected: 1"}],
          "examples":[{"request":{"headers":[{"name":"X-Nul","value":"a\u0000b"}],"body":"x"}}]})");
  for (const auto& [language, marker] : languages) {
    auto snippet = generate_code_snippet(document, "a", "https://api.test", language, std::nullopt, {});
    ASSERT_TRUE(snippet) << message_of(snippet);
    // The text after the line break must be missing as well, so the value is dropped whole and not
    // cut at the break.
    EXPECT_EQ(snippet->code.find("Injected"), std::string::npos) << snippet->code;
    EXPECT_EQ(snippet->code.find('\0'), std::string::npos) << snippet->code;
    // The closing line break belongs to the search text: it shows that the note ends right after
    // the header's name.
    EXPECT_NE(snippet->code.find(marker + " " + note + "：X-Split\n"), std::string::npos) << snippet->code;
    EXPECT_NE(snippet->code.find(marker + " " + note + "：X-Nul\n"), std::string::npos) << snippet->code;
  }
}

// curl's filter is stricter than the one shared by all languages: ESC is refused in a header, and
// a body holding NUL or control characters is dropped too. A tab is still accepted, as the exact
// texts above show.
TEST(SnippetTemplates, TheCurlCommandLeavesOutWhatAShellCannotCarryAsText) {
  SnippetRequest request = template_request(false, boost::json::value(std::string("x\0y", 3)));
  // The hex escape ends at "[", which is no hex digit, so the value is "a", ESC, then "[201~b".
  request.headers = {{"X-Ok", "1"}, {"X-Esc", "a\x1b[201~b"}};
  // Dropping the body removes the --data-raw argument entirely, while the method stays POST. The
  // notes stand above the command because a comment between its continued lines would break it
  // apart.
  EXPECT_EQ(render_curl(request),
            "# 已省略包含控制字符的Header：X-Esc\n# 已省略包含空字符或控制字符的请求Body\ncurl \\\n  '--request' 'POST' \\\n"
            "  '--url' 'https://api.test/it'\\''s' \\\n  '--header' 'X-Ok: 1'");
  // The other languages escape such characters in their string literals.
  EXPECT_NE(render_java_script_fetch(request).find("\"X-Esc\": \"a\\u001b[201~b\""), std::string::npos);
}

TEST(SnippetTemplates, TheCurlCommandGivesCurlExactlyItsArgumentsInEveryShell) {
  for (const std::string_view shell : vuru::testing::kPosixShells) {
    // A missing shell fails the test here, unlike the tool tests further down, which pass over a
    // tool that is not installed.
    ASSERT_TRUE(vuru::testing::has_shell(shell)) << shell << " is missing: run scripts/install-deps";
  }
  for (const std::string& v : vuru::testing::hostile_shell_texts()) {
    SCOPED_TRACE(v.substr(0, 80));
    // The text goes raw into the URL, a header and the body. Because the request is not made by
    // build_snippet_request, nothing is percent-encoded first and quoting alone has to carry it.
    SnippetRequest request;
    request.method = "POST";
    request.url = "https://api.test/" + v;
    // The second header puts the shell syntax into the name. If a shell expanded it, $IFS would
    // supply the blank and touch would create a file called pwned, which the stray file check
    // below would find.
    request.headers = {{"X-Hostile", v}, {"X-`touch$IFS'pwned'`", "1"}};
    request.body = boost::json::value(v);
    // The arguments curl must receive, in order and without the program's own name.
    std::vector<std::string> args = {"--request", "POST", "--url", request.url};
    // A blank value is written "X-Hostile;", which curl sends empty.
    const bool blank = v.find_first_not_of(" \t") == std::string::npos;
    // Line breaks cost a text its header but not its body, since a single-quoted shell word may
    // span lines. The prediction knows only this case: a text holding ESC would also lose its
    // header and body, as the previous test shows.
    if (v.find_first_of("\r\n") == std::string::npos) {
      args.insert(args.end(), {"--header", blank ? std::string("X-Hostile;") : "X-Hostile: " + v});
    }
    args.insert(args.end(), {"--header", "X-`touch$IFS'pwned'`: 1", "--data-raw", v});
    const std::string code = render_curl(request);
    // Below the comment lines: nothing but the program, single-quoted words and continuations.
    const std::size_t command_start = code.find("curl \\\n");
    // Must stop the test on failure, because substr with npos throws.
    ASSERT_NE(command_start, std::string::npos) << code;
    std::vector<std::string> words = {"curl"};
    words.insert(words.end(), args.begin(), args.end());
    // Checks the quoting by reading the words without running anything; the loop below then lets
    // real shells read the same text. The parsed words include the program name, unlike args.
    EXPECT_EQ(vuru::testing::strict_posix_words(std::string_view(code).substr(command_start)), words) << code;
    for (const std::string_view shell : vuru::testing::kPosixShells) {
      // The snippet is run whole, notes included, with a stub in curl's place that records its
      // arguments.
      const auto run = vuru::testing::run_with_stub(shell, "curl", code);
      EXPECT_EQ(run.exit_status, 0) << shell << ": " << run.output;
      // The outer list has one element, so the stub must have been called exactly once: a text
      // that split the command or started a second one would fail here.
      EXPECT_EQ(run.calls, (std::vector<std::vector<std::string>>{args})) << shell << ": " << run.output;
      // The message after << is evaluated only when the check fails, so front() is never called on
      // an empty list.
      EXPECT_TRUE(run.stray_files.empty()) << shell << " ran something: " << run.stray_files.front();
      EXPECT_EQ(run.output, "") << shell;
    }
  }
}

using test::EchoServer;

// True when the shell command ends with status 0. A program that is not installed gives a nonzero
// status, just like a failing check, and the output of both is discarded.
bool have_tool(const std::string& check) { return std::system((check + " >/dev/null 2>&1").c_str()) == 0; }

// check tells whether the tool can be used, file is the name the snippet is saved under, and run
// is the command put before that name.
struct SnippetTool {
  DocumentSnippetLanguage language;
  std::string check;
  std::string file;
  std::string run;
};

// Every language the generator offers, with the program that runs its snippet.
const std::vector<SnippetTool>& snippet_tools() {
  // Built once and returned by reference. A language may appear twice, as Python does, so it does
  // not identify an entry. The .mjs ending makes node read the file as a module, which the
  // top-level await in the snippet requires. The PHP check asks for curl_init because PHP can be
  // installed without its curl extension.
  static const std::vector<SnippetTool> tools = {
      {DocumentSnippetLanguage::curl, "curl --version", "s.sh", "bash"},
      {DocumentSnippetLanguage::java_script_fetch, "node --version", "s.mjs", "node"},
      {DocumentSnippetLanguage::python_requests, "python3 -c 'import requests'", "s.py", "python3"},
      // Debian's requests (urllib3 1.x) sends a str body as Latin-1; a newer urllib3 as UTF-8.
      {DocumentSnippetLanguage::python_requests, "/usr/bin/python3 -c 'import requests'", "s.py", "/usr/bin/python3"},
      {DocumentSnippetLanguage::php_curl, "php -r 'exit(function_exists(\"curl_init\") ? 0 : 1);'", "s.php", "php"},
      {DocumentSnippetLanguage::java_http_client, "jshell --version", "s.jsh", "jshell -q"},
  };
  return tools;
}

// Writes the snippet into `dir` and runs it there; its exit status, its output in out.txt.
int run_snippet(const SnippetTool& tool, std::string code, const testing::ScratchDir& dir) {
  if (tool.language == DocumentSnippetLanguage::java_http_client) {
    // jshell reads line by line: the statements go into one method, the imports stay on top.
    std::string imports;
    std::string statements;
    std::size_t start = 0;
    // The bound is <= and end is capped at the size so that a last line without a line break is
    // still taken. For "a\nb" the lines start at 0 and 2, then start becomes 4, past the size of
    // 3, and the loop ends.
    while (start <= code.size()) {
      const std::size_t end = std::min(code.find('\n', start), code.size());
      const std::string line = code.substr(start, end - start);
      (line.starts_with("import ") ? imports : statements) += line + "\n";
      start = end + 1;
    }
    // Inside a method body the chained calls that span several lines are read as one unit. "throws
    // Exception" is needed because HttpClient.send declares checked exceptions. /exit ends jshell,
    // which would otherwise wait for more input after the file.
    code = imports + "void snippetMain() throws Exception {\n" + statements + "}\nsnippetMain();\n/exit\n";
  }
  testing::write_text(dir / tool.file, code);
  // The cd comes first so that both the snippet and out.txt are found in the scratch directory.
  // timeout ends a tool that hangs after 120 seconds and gives a nonzero status, which the callers
  // report together with out.txt.
  return test::run_without_proxy("cd " + dir.path().string() + " && timeout 120 " + tool.run + " " + tool.file +
                                 " >out.txt 2>&1");
}

TEST(SnippetTools, DeliverExactBytesToALoopbackServer) {
  EchoServer server;
  testing::ScratchDir dir;
  const auto document = snippet_document(
      R"({"id":"echo","method":"POST","path":"/echo/{id}","path_fields":[{"name":"id","example":"7"}],
          "query_fields":[{"name":"q","example":"a b"}],
          "header_fields":[{"name":"X-Quote","example":"it's \"quoted\""}],
          "examples":[{"request":{"body":{"a":true,"b":null}}}]})");
  // The base has a path and a closing slash, so joining it with "/echo/{id}" also checks that the
  // base path is kept and the slashes are not doubled.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/base/";
  const std::string pretty_body = "{\n  \"a\": true,\n  \"b\": null\n}";
  // The tools send the indented text from the snippet unchanged, except Python: there the body is
  // a dict given as json=, which requests serialises itself on one line.
  const std::map<DocumentSnippetLanguage, std::string> bodies = {
      {DocumentSnippetLanguage::curl, pretty_body},
      {DocumentSnippetLanguage::java_script_fetch, pretty_body},
      {DocumentSnippetLanguage::python_requests, R"({"a": true, "b": null})"},
      {DocumentSnippetLanguage::php_curl, pretty_body},
      {DocumentSnippetLanguage::java_http_client, pretty_body},
  };
  for (const auto& tool : snippet_tools()) {
    SCOPED_TRACE(std::string(to_string(tool.language)));
    if (!have_tool(tool.check)) {
      // Passes over this tool only. GTEST_SKIP would leave the whole test and the remaining
      // languages with it.
      std::cout << "skipped " << to_string(tool.language) << ": tool missing\n";
      continue;
    }
    auto snippet = generate_code_snippet(document, "echo", base, tool.language, std::nullopt, {});
    ASSERT_TRUE(snippet) << message_of(snippet);
    const int rc = run_snippet(tool, snippet->code, dir);
    // One server serves all tools, so the requests are taken after each run; left there, they
    // would be counted with the next tool's.
    const auto requests = server.take();
    // For Python and JavaScript status 0 also means that the reply was read as JSON, since both
    // snippets parse it and fail if that does not work.
    EXPECT_EQ(rc, 0) << testing::read_text(dir / "out.txt");
    ASSERT_EQ(requests.size(), 1u) << testing::read_text(dir / "out.txt");
    const auto& [head, body] = requests[0];
    EXPECT_TRUE(head.starts_with("POST /base/echo/7?q=a+b HTTP/1.1\r\n")) << head;
    // Clients spell header names differently, for example in lower case, so names are searched for
    // in a lowered copy. The original is kept to check that the value's own spelling arrives
    // unchanged.
    std::string lower_head = head;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (auto& ch : lower_head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(head.find(": it's \"quoted\"\r\n"), std::string::npos) << head;
    EXPECT_NE(lower_head.find("\r\nx-quote: it's \"quoted\"\r\n"), std::string::npos) << head;
    // No line break follows in the search text, so a client may add a charset parameter.
    EXPECT_NE(lower_head.find("\r\ncontent-type: application/json"), std::string::npos) << head;
    EXPECT_EQ(body, bodies.at(tool.language));
  }
}

// A header with an empty example goes out empty in every language (curl and PHP's libcurl
// would leave out a header written "Name: ").
TEST(SnippetTools, SendHeadersWithEmptyValues) {
  EchoServer server;
  testing::ScratchDir dir;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto document = snippet_document(
      R"({"id":"h","method":"GET","path":"/h","header_fields":[{"name":"X-Empty","example":""},{"name":"X-Set","example":"1"}]})");
  for (const auto& tool : snippet_tools()) {
    SCOPED_TRACE(std::string(to_string(tool.language)));
    if (!have_tool(tool.check)) {
      std::cout << "skipped " << to_string(tool.language) << ": tool missing\n";
      continue;
    }
    auto snippet = generate_code_snippet(document, "h", base, tool.language, std::nullopt, {});
    ASSERT_TRUE(snippet) << message_of(snippet);
    const int rc = run_snippet(tool, snippet->code, dir);
    const auto requests = server.take();
    EXPECT_EQ(rc, 0) << testing::read_text(dir / "out.txt");
    ASSERT_EQ(requests.size(), 1u) << testing::read_text(dir / "out.txt");
    std::string head = requests[0].first;
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // X-Set comes after the empty header in the document, so finding it shows that the empty one
    // did not cut the list short.
    EXPECT_NE(head.find("\r\nx-set: 1\r\n"), std::string::npos) << head;
    const auto empty = head.find("\r\nx-empty:");
    // Records the failure and goes on to the next tool, because the positions computed below need
    // a match.
    if (empty == std::string::npos) {
      ADD_FAILURE() << "no X-Empty header: " << snippet->code << "\n" << head;
      continue;
    }
    // empty points at the line break before the name, so the search starts 2 characters later to
    // find the one that ends the line. "\r\nx-empty:" is 10 characters long, and what lies between
    // it and the end is the value. Blanks are allowed there, since some clients write one after
    // the colon.
    const auto end = head.find("\r\n", empty + 2);
    EXPECT_EQ(head.substr(empty + 10, end - empty - 10).find_first_not_of(' '), std::string::npos) << head;
  }
}

// Runs the snippet of operation `id` in each language against a loopback echo server: the body
// it sends is `json` (`python` from Python's requests, which lays JSON out its own way).
void expect_body_sent_by_every_tool(const boost::json::value& document, std::string_view id, const std::string& json,
                                    const std::string& python) {
  // A fresh server and directory for each call keep the requests of different documents apart. A
  // failed ASSERT leaves only this helper, so a caller that loops goes on with its next document.
  EchoServer server;
  testing::ScratchDir dir;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  for (const auto& tool : snippet_tools()) {
    SCOPED_TRACE(std::string(to_string(tool.language)));
    if (!have_tool(tool.check)) {
      std::cout << "skipped " << to_string(tool.language) << ": tool missing\n";
      continue;
    }
    auto snippet = generate_code_snippet(document, id, base, tool.language, std::nullopt, {});
    ASSERT_TRUE(snippet) << message_of(snippet);
    const int rc = run_snippet(tool, snippet->code, dir);
    const auto requests = server.take();
    EXPECT_EQ(rc, 0) << testing::read_text(dir / "out.txt");
    ASSERT_EQ(requests.size(), 1u) << testing::read_text(dir / "out.txt");
    EXPECT_EQ(requests[0].second, tool.language == DocumentSnippetLanguage::python_requests ? python : json);
  }
}

// A JSON body's numbers go out as stored in every language: an integer beyond 2^53, the extremes
// of 64 bits, -0 and a fraction that needs all its digits.
TEST(SnippetTools, SendJsonNumbersAsStored) {
  // 9007199254740993 is 2^53 + 1, which a double would round to ...992. 12345678901234567890 is
  // above the signed 64-bit maximum but below the unsigned one, so it needs the unsigned type.
  const auto document = snippet_document(
      R"({"id":"n","method":"POST","path":"/n","examples":[{"request":{"body":
          {"big":12345678901234567890,"max":18446744073709551615,"min":-9223372036854775808,"zero":-0,
           "digits":0.30000000000000004,"list":[9007199254740993,-0]}}}]})");
  // The keys come out in alphabetical order, not in the order written above. -0 is sent as -0.0,
  // because an integer cannot hold the sign of zero.
  const std::string stored =
      "{\n  \"big\": 12345678901234567890,\n  \"digits\": 0.30000000000000004,\n  \"list\": [\n    9007199254740993,\n"
      "    -0.0\n  ],\n  \"max\": 18446744073709551615,\n  \"min\": -9223372036854775808,\n  \"zero\": -0.0\n}";
  // Python's requests writes its own layout of the same numbers.
  const std::string python =
      R"({"big": 12345678901234567890, "digits": 0.30000000000000004, "list": [9007199254740993, -0.0], )"
      R"("max": 18446744073709551615, "min": -9223372036854775808, "zero": -0.0})";
  expect_body_sent_by_every_tool(document, "n", stored, python);
}

// An integer beyond the 64-bit ranges in an imported example goes out with the digits the source
// wrote, from a JSON and from a YAML source, in every language (stored, it is the nearest double).
TEST(SnippetTools, SendIntegersBeyond64BitsAsTheSourceWroteThem) {
  // The same content in both formats, so one expected text serves for both. -12345678901234567890
  // lies below the signed 64-bit minimum and 123456789012345678901 above the unsigned maximum; 1.5
  // in the same list checks that an ordinary number beside them is left alone.
  const std::pair<std::string_view, ImportFormat> sources[] = {
      {R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{"/n":{"post":{"requestBody":{"content":
         {"application/json":{"example":{"low":-12345678901234567890,"list":[123456789012345678901,1.5]}}}},
         "responses":{"200":{"description":"ok"}}}}}})",
       ImportFormat::json},
      {"openapi: 3.0.3\ninfo: {title: t, version: '1'}\npaths:\n  /n:\n    post:\n      requestBody:\n"
       "        content:\n          application/json:\n            example:\n              low: -12345678901234567890\n"
       "              list: [123456789012345678901, 1.5]\n      responses:\n        '200': {description: ok}\n",
       ImportFormat::yaml},
  };
  const std::string stored = "{\n  \"list\": [\n    123456789012345678901,\n    1.5\n  ],\n  \"low\": -12345678901234567890\n}";
  const std::string python = R"({"list": [123456789012345678901, 1.5], "low": -12345678901234567890})";
  for (const auto& [source, format] : sources) {
    auto imported = import_document_bytes(testing::kTestProject, source, format);
    ASSERT_TRUE(imported) << message_of(imported);
    // The imported document is moved into the save, so from here on only the saved text is used.
    auto saved = api_document::prepare_workspace_for_save(testing::kTestProject, std::move(imported->document));
    ASSERT_TRUE(saved) << message_of(saved);
    // What a save stores is what a later start reads.
    const auto document = parse(saved->canonical_text);
    // The source gives the operation no id, so it is read from the saved document, which outlives
    // the call and the view passed to it.
    expect_body_sent_by_every_tool(document, document.at("operations").at(0).at("id").as_string(), stored, python);
  }
}

// A parameter's example beyond the 64-bit ranges is kept as the source wrote it (a field keeps its
// example as text) and goes into the request's address and headers so; a credential parameter's
// is left to the save, which redacts it.
TEST(SnippetRequest, ParameterIntegersBeyond64BitsKeepTheSourcesDigits) {
  // The examples stand in both places a parameter allows, beside the schema (id, X-Offset, small)
  // and inside it (low). 18446744073709551616 is 2^64, one more than the largest unsigned 64-bit
  // value.
  const std::string_view source = R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{"/n/{id}":{"get":{
    "parameters":[{"name":"id","in":"path","required":true,"schema":{"type":"integer"},"example":-12345678901234567890},
                  {"name":"low","in":"query","schema":{"type":"integer","example":123456789012345678901}},
                  {"name":"X-Offset","in":"header","schema":{"type":"integer"},"example":18446744073709551616},
                  {"name":"small","in":"query","schema":{"type":"integer"},"example":1.5}],
    "responses":{"200":{"description":"ok"}}}}}})";
  auto imported = import_document_bytes(testing::kTestProject, source, ImportFormat::json);
  ASSERT_TRUE(imported) << message_of(imported);
  // A reference into the imported document, which is therefore not moved or saved here; the
  // request is built directly from the operation.
  const auto& operation = imported->document.at("operations").at(0);
  auto request = build_snippet_request_for(operation, "http://127.0.0.1:9", std::nullopt, {});
  ASSERT_TRUE(request) << message_of(request);
  // The path's "-" may go percent-encoded; its digits are the source's.
  EXPECT_NE(request->url.find("12345678901234567890?low=123456789012345678901&small=1.5"), std::string::npos)
      << request->url;
  // Had the path value passed through a double, it would be printed with an exponent, as
  // 1.2345678901234567e19 with its sign, and the digits would be lost.
  EXPECT_EQ(request->url.find("e19"), std::string::npos) << request->url;
  EXPECT_NE(headers_text(*request).find("X-Offset=18446744073709551616;"), std::string::npos) << headers_text(*request);
}

// A text body goes out as its UTF-8 bytes in every language, whatever its characters.
TEST(SnippetTools, SendTextBodiesAsUtf8) {
  EchoServer server;
  testing::ScratchDir dir;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  // Each text strains a different point: characters outside Latin-1, characters that Latin-1 could
  // encode with other bytes (é is one byte there and two in UTF-8), emoji beyond 16 bits, and
  // quotes with a backslash that need escaping in the snippet.
  const std::string bodies[] = {"键盘 ×2", "café crème", "ok 🎉👍🏽", "Ωmega — naïve \"q\" \\ 'a'"};
  for (const auto& tool : snippet_tools()) {
    SCOPED_TRACE(std::string(to_string(tool.language)));
    if (!have_tool(tool.check)) {
      std::cout << "skipped " << to_string(tool.language) << ": tool missing\n";
      continue;
    }
    for (const auto& text : bodies) {
      SCOPED_TRACE(text);
      // Built as an object and then serialised, because snippet_document inserts its text
      // unescaped and the quotes and backslash of the last body would break the JSON.
      boost::json::object operation{{"id", "t"}, {"method", "POST"}, {"path", "/t"}};
      operation["examples"] = boost::json::array{boost::json::object{{"request", boost::json::object{{"body", text}}}}};
      const auto document = snippet_document(boost::json::serialize(operation));
      auto snippet = generate_code_snippet(document, "t", base, tool.language, std::nullopt, {});
      ASSERT_TRUE(snippet) << message_of(snippet);
      const int rc = run_snippet(tool, snippet->code, dir);
      const auto requests = server.take();
      EXPECT_EQ(rc, 0) << testing::read_text(dir / "out.txt");
      ASSERT_EQ(requests.size(), 1u) << testing::read_text(dir / "out.txt");
      // The body is the bare text, without the quotes a JSON string would have, although no
      // content type is set in the document.
      EXPECT_EQ(requests[0].second, text);
    }
  }
}

}  // namespace
}  // namespace vuru::core::document_exchange
