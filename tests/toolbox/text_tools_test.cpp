// URL codec and parser, cURL import, diff, regex tester, JSON to code.
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/toolbox/line_diff.hpp"
#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/common/echo_server.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Calls the toolbox's text tools directly, bypassing the dispatcher, and pins down their exact
// output text, JSON data, warnings and failure messages. A test builds a request with
// make_request, passes it to one tool function, then compares the output or reads fields of the
// data through compact, member and num; failed calls go through failure_of. Most inputs sit in
// small case tables, so a new case is usually one more row. Two diff tests also rebuild the inputs
// from the script, and one cURL test runs the generated code against a loopback server. Tests
// share no state and can run in any order.
TEST(UrlCodecTest, EncodeDecode) {
  // Encoding leaves only ASCII letters and digits alone, so even the URL-unreserved marks "-",
  // ".", "_" and "~" come out as escapes.
  EXPECT_EQ(tb::url_codec("encode", make_request("url_codec", "", "a b-c.d_e~f"))->output, "a%20b%2Dc%2Ed%5Fe%7Ef");
  // The outer spaces survive as %20, so this operation must not trim its input.
  EXPECT_EQ(tb::url_codec("parameter", make_request("url_codec", "", " 中 "))->output, "%20%E4%B8%AD%20");
  auto parameter = tb::url_codec("parameter", make_request("url_codec", "", "x"));
  EXPECT_EQ(compact(parameter->data), R"({"operation":"parameter"})");
  struct Case {
    std::string_view input, output;
  };
  // Decoding does trim: " %zz%" loses its leading space. Malformed escapes pass through as typed,
  // "+" stays a plus and does not become a space, and hex digits may be in either case.
  for (const auto& c : {Case{"%E4%B8%AD", "中"}, Case{" %zz%", "%zz%"}, Case{"a+b", "a+b"}, Case{"%e4%b8%ad", "中"}, Case{"", ""}})
    EXPECT_EQ(tb::url_codec("decode", make_request("url_codec", "", c.input))->output, c.output) << c.input;
  // The escape itself is well formed, but the byte 0xFF can't occur in UTF-8, so the decoded
  // result is refused.
  EXPECT_EQ(failure_of(tb::url_codec("decode", make_request("url_codec", "", "%FF"))), "URL 编码内容不是有效 UTF-8");
  EXPECT_EQ(failure_of(tb::url_codec("other", make_request("url_codec", "", "x"))), "URL 编解码操作无效");
}

// Expected forms as the WHATWG URL Standard serialises them (checked against a browser engine).
TEST(UrlCodecTest, FullUrlNormalisation) {
  struct Case {
    std::string_view input, output;
  };
  const Case cases[] = {
      {"HTTP://Example.COM:80/a/./b/../c?q=1", "http://example.com/a/c?q=1"},
      {"https://example.com:443", "https://example.com/"},
      {"http://a/{x}`y|z^", "http://a/%7Bx%7D%60y|z^"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[::FFFF:1.2.3.4]:8080/", "http://[::ffff:102:304]:8080/"},
      {"http://faß.de/ä?ä#ä", "http://xn--fa-hia.de/%C3%A4?%C3%A4#%C3%A4"},
      {"https://u:p@h.com/'x'?a='b'", "https://u:p@h.com/'x'?a=%27b%27"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"file:///C:/x/../..", "file:///C:/"},
      {"foo://Host/%41 b", "foo://Host/%41%20b"},
      {" http://x.com/\t\n ", "http://x.com/"},
  };
  for (const auto& c : cases) {
    auto r = tb::url_codec("full_url", make_request("url_codec", "", c.input));
    // Stops the test on a failure, because the next line dereferences the result.
    ASSERT_TRUE(r) << c.input << " " << failure_of(r);
    EXPECT_EQ(r->output, c.output) << c.input;
  }
  // The numeric hosts and ports fail on range: 256 doesn't fit the last byte of an IPv4 address
  // and 99999 is above the port limit of 65535. The first two fail because there is no base URL to
  // resolve them against.
  for (std::string_view bad : {"example.com", "/relative", "http://a b/", "http://[::1/", "http://1.2.3.256/", "http://x:99999/", ""})
    EXPECT_EQ(failure_of(tb::url_codec("full_url", make_request("url_codec", "", bad))), "完整 URL 格式不正确") << bad;
}

TEST(UrlParserTest, ComponentsAndParameters) {
  // The spaces around the URL must be trimmed before parsing, or the trailing one would end up in
  // the fragment.
  auto r = tb::parse_url(make_request("url", "", " https://example.com/p?a=1&a=2&b=x+y#top "));
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(r->output, "https://example.com/p?a=1&a=2&b=x+y#top");
  // The repeated name "a" stays twice in the parameters list, while query_json keeps only its last
  // value, "2". The "+" reads as a space in decoded values but stays raw in the query. No port was
  // typed: 443 is filled in from the scheme.
  EXPECT_EQ(compact(r->data),
            R"({"fragment":"top","host":"example.com","parameters":[{"name":"a","value":"1"},{"name":"a","value":"2"},)"
            R"({"name":"b","value":"x y"}],"path":"/p","port":443,"query":"a=1&a=2&b=x+y","query_json":{"a":"2","b":"x y"},"scheme":"https"})");

  // A non-empty secondary input replaces the whole query, one parameter per line. Names and values
  // are trimmed, blank lines are skipped, and "d" without an equals sign becomes "d=". The
  // fragment is kept.
  auto replaced = tb::parse_url(make_request("url", "", "https://example.com/p?a=1#top", " c = 3 \r\n\n d\n"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->output, "https://example.com/p?c=3&d=#top");

  // With no query the raw field is null, but query_json is still an object, so readers can look up
  // names without a null check.
  auto bare = tb::parse_url(make_request("url", "", "http://example.com"));
  EXPECT_EQ(compact(member(bare->data, "query")), "null");
  EXPECT_EQ(compact(member(bare->data, "query_json")), "{}");
  EXPECT_EQ(num(member(bare->data, "port")), 80);

  // A mailto URL has no host and its scheme has no default port, so both are null; the address is
  // the path.
  auto mail = tb::parse_url(make_request("url", "", "mailto:someone@example.com"));
  ASSERT_TRUE(mail);
  EXPECT_TRUE(member(mail->data, "host").is_null());
  EXPECT_TRUE(member(mail->data, "port").is_null());
  EXPECT_EQ(member(mail->data, "path").as_string(), "someone@example.com");

  // Here the invalid byte from %FF becomes U+FFFD, where the url_codec decode operation fails
  // instead. The empty pairs left by "&&" add no parameters.
  auto escaped = tb::parse_url(make_request("url", "", "http://h/?n%20a=%E4%B8%AD&x=%FF&&"));
  EXPECT_EQ(compact(member(escaped->data, "parameters")), R"([{"name":"n a","value":"中"},{"name":"x","value":"�"}])");
  EXPECT_EQ(failure_of(tb::parse_url(make_request("url", "", "example.com/x"))), "URL 格式不正确");
}

TEST(CurlToolTest, ReadsCommandsInEveryForm) {
  // The three spellings are a single line, backslash continuations with LF, and backtick
  // continuations with CRLF. They also vary the blanks after the header's colon, which must not
  // show in the result.
  const std::string one_line = R"(curl -X post 'https://api.example.com/v1/items?a=1&&b=2' -H 'Content-Type: application/json' -d '{"a":1}')";
  const std::string continued = "curl -X post \\\n  'https://api.example.com/v1/items?a=1&&b=2' \\\n  -H 'Content-Type:application/json' \\\n  -d '{\"a\":1}'";
  const std::string terminal = "curl -X post `\r\n 'https://api.example.com/v1/items?a=1&&b=2' `\r\n -H \"Content-Type:  application/json\" -d '{\"a\":1}'";
  std::string first;
  for (const auto& command : {one_line, continued, terminal}) {
    auto r = tb::convert_curl(make_request("curl", "", command, "", R"({"target_language":"python"})"));
    ASSERT_TRUE(r) << failure_of(r) << command;
    // The first form sets the reference output; the later forms have to match it exactly.
    if (first.empty()) first = r->output;
    EXPECT_EQ(r->output, first);
    // The method is upper-cased from "post". The empty pair in "a=1&&b=2" is not counted, giving
    // 2, yet the URL keeps both ampersands as typed.
    EXPECT_EQ(compact(r->data),
              R"({"has_body":true,"header_count":1,"method":"POST","query_count":2,"target_language":"python","url":"https://api.example.com/v1/items?a=1&&b=2"})");
  }
  EXPECT_EQ(first,
            "import requests\n\nresponse = requests.request(\n    method=\"POST\",\n    url=\"https://api.example.com/v1/items?a=1&&b=2\",\n"
            "    headers={\n    \"Content-Type\": \"application/json\",\n    },\n    data=\"{\\\"a\\\":1}\".encode(\"utf-8\")\n)\n\nprint(response.text)");
}

// The converted code, run by its own interpreter against a loopback server, sends the body's bytes:
// UTF-8 text as it was typed.
TEST(CurlToolTest, ConvertedCodeSendsTheBodyBytes) {
  // The check is a shell command that exits with 0 when the interpreter and its HTTP library are
  // present. The prologue goes ahead of the converted code, which is only a fragment without an
  // opening tag or imports.
  struct Target {
    std::string language, check, file, run, prologue;
  };
  const Target targets[] = {
      {"python", "python3 -c 'import requests'", "c.py", "python3", ""},
      // Debian's requests (urllib3 1.x) sends a str body as Latin-1; a newer urllib3 as UTF-8.
      {"python", "/usr/bin/python3 -c 'import requests'", "c.py", "/usr/bin/python3", ""},
      {"fetch", "node --version", "c.mjs", "node", ""},
      {"php_curl", "php -r 'exit(function_exists(\"curl_init\") ? 0 : 1);'", "c.php", "php", "<?php\n"},
      {"java", "jshell --version", "c.jsh", "jshell -q",
       "import java.net.URI;\nimport java.net.http.HttpClient;\nimport java.net.http.HttpRequest;\nimport java.net.http.HttpResponse;\n"},
  };
  // The bodies cover three-byte characters, accented letters that Latin-1 could also encode (so a
  // wrong charset would change bytes without an error), emoji beyond 16 bits, and the characters
  // that string literals or templates treat specially.
  const std::string bodies[] = {"键盘 ×2", "café crème", "ok 🎉👍🏽", "q\"\\$`{x}"};
  EchoServer server;
  char pattern[] = "/tmp/vuru-curl-tool-XXXXXX";
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array and the
  // path may only be built from it after this call.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/in";
  for (const auto& target : targets) {
    SCOPED_TRACE(target.language);
    // A missing interpreter skips its target and leaves the test passing, so a green run proves
    // only the languages not listed as skipped.
    if (std::system((target.check + " >/dev/null 2>&1").c_str()) != 0) {
      std::cout << "skipped " << target.language << ": interpreter missing\n";
      continue;
    }
    for (const auto& body : bodies) {
      SCOPED_TRACE(body);
      // The body sits inside shell single quotes, where backslash, "$" and backtick are literal. A
      // body with a single quote of its own would end the quoting early.
      const std::string command = "curl " + url + " -H 'Content-Type: text/plain' --data-raw '" + body + "'";
      auto converted = tb::convert_curl(make_request("curl", "", command, "", R"({"target_language":")" + target.language + "\"}"));
      ASSERT_TRUE(converted) << failure_of(converted);
      std::string code = target.prologue + converted->output + "\n";
      // jshell reads line by line: the statements go into one method.
      if (target.language == "java") code = target.prologue + "void run() throws Exception {\n" + converted->output + "\n}\nrun();\n/exit\n";
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the interpreter opens the file.
      std::ofstream(dir / target.file, std::ios::binary) << code;
      // The time limit keeps a hung interpreter from blocking the suite. Both output streams go to
      // out.txt, which is read back below for the failure messages.
      const int rc = run_without_proxy("cd " + dir.string() + " && timeout 120 " + target.run + " " + target.file + " >out.txt 2>&1");
      // Taken once per run: the check for exactly one request relies on this call handing over
      // only what arrived since the previous one.
      const auto requests = server.take();
      std::ifstream out_file(dir / "out.txt");
      const std::string out((std::istreambuf_iterator<char>(out_file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(rc, 0) << out;
      // Must stop the test on a mismatch, since the next line indexes the first request.
      ASSERT_EQ(requests.size(), 1u) << out << code;
      EXPECT_EQ(requests[0].second, body) << code;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(CurlToolTest, TemplatesWithoutHeadersOrBody) {
  // Without -X or a body the method is GET. The host keeps its capital letter, as the converter
  // copies the URL and doesn't normalise it like the full_url operation. An empty header list
  // leaves a blank line in the template.
  auto fetch = tb::convert_curl(make_request("curl", "", "curl.exe https://Example.com", "", R"({"target_language":"fetch"})"));
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->output,
            "const response = await fetch(\"https://Example.com\", {\n  method: \"GET\",\n  headers: {\n\n  }\n});\n\nconst body = await response.text();");
  // No options are given, so this also fixes PHP cURL as the default target. The body alone turns
  // the method into POST, and its apostrophe is escaped for a single-quoted PHP string.
  auto php = tb::convert_curl(make_request("curl", "", "curl https://e.com --data-binary \"it's\""));
  EXPECT_EQ(php->output,
            "$curl = curl_init();\n\ncurl_setopt_array($curl, [\n    CURLOPT_URL => 'https://e.com',\n    CURLOPT_RETURNTRANSFER => true,\n"
            "    CURLOPT_CUSTOMREQUEST => 'POST',\n    CURLOPT_HTTPHEADER => [\n\n    ],\n    CURLOPT_POSTFIELDS => 'it\\'s',\n]);\n\n"
            "$response = curl_exec($curl);\ncurl_close($curl);");
  auto guzzle = tb::convert_curl(make_request("curl", "", "curl https://e.com -H 'A: b'", "", R"({"target_language":"php_guzzle"})"));
  EXPECT_EQ(guzzle->output,
            "$client = new \\GuzzleHttp\\Client();\n\n$response = $client->request('GET', 'https://e.com', [\n    'headers' => [\n"
            "        'A' => 'b',\n    ],\n]);");
  // Inside the shell's single quotes the body is x, a double quote, a backslash, y, a real newline
  // and z. In the Java literal the quote and backslash gain a backslash each and the newline
  // becomes \n, so the literal stays on one line.
  auto java = tb::convert_curl(make_request("curl", "", "curl https://e.com -H 'A: b' -d 'x\"\\y\nz'", "", R"({"target_language":"java"})"));
  EXPECT_EQ(java->output,
            "var client = HttpClient.newHttpClient();\n\nvar request = HttpRequest.newBuilder()\n    .uri(URI.create(\"https://e.com\"))\n"
            "    .header(\"A\", \"b\")\n    .method(\"POST\", HttpRequest.BodyPublishers.ofString(\"x\\\"\\\\y\\nz\"))\n    .build();\n\n"
            "var response = client.send(\n    request,\n    HttpResponse.BodyHandlers.ofString()\n);");
}

TEST(CurlToolTest, MaskingNotesAndFailures) {
  // The value after -o must be consumed along with the option, or "out.txt" could be taken for a
  // URL. The -F option is there twice to show that equal notes are not merged.
  const std::string command = "curl https://e.com -H 'Authorization: Bearer x' -H 'cookie: a=b' -H 'X-Api-Key: k' -s -L --compressed -o out.txt -F a=@f -F b=c";
  auto safe = tb::convert_curl(make_request("curl", "", command, "", R"({"target_language":"python"})"));
  ASSERT_TRUE(safe);
  // No masking option is set, so placeholders are the default. Header names match without regard
  // to case, as "cookie" shows, and are printed as typed.
  EXPECT_NE(safe->output.find("\"Authorization\": \"<TOKEN>\""), std::string::npos);
  EXPECT_NE(safe->output.find("\"cookie\": \"<COOKIE>\""), std::string::npos);
  EXPECT_NE(safe->output.find("\"X-Api-Key\": \"<API_KEY>\""), std::string::npos);
  EXPECT_EQ(safe->warnings, (std::vector<std::string>{"已忽略暂不支持的 cURL 参数：-s", "已忽略暂不支持的 cURL 参数：-L",
                                                      "已忽略暂不支持的 cURL 参数：--compressed", "已忽略暂不支持的 cURL 参数：-o",
                                                      "检测到 multipart/form-data；文件读取逻辑不会自动生成",
                                                      "检测到 multipart/form-data；文件读取逻辑不会自动生成"}));
  // Form parts given with -F yield only a note; they do not count as a body.
  EXPECT_FALSE(member(safe->data, "has_body").as_bool());
  // The mode picks the form of the placeholder: a variable reference for "environment", angle
  // brackets for "safe", and the untouched value for "raw". Proxy-Authorization gets the general
  // name SECRET where Authorization gets TOKEN.
  EXPECT_EQ(tb::mask_sensitive_header("Authorization", "x", "environment"), "${TOKEN}");
  EXPECT_EQ(tb::mask_sensitive_header("Proxy-Authorization", "x", "safe"), "<SECRET>");
  EXPECT_EQ(tb::mask_sensitive_header("Authorization", "x", "raw"), "x");

  struct Case {
    std::string_view command, options, message;
  };
  // A trailing backslash with nothing to escape reports the same error as an open quote. The
  // program name is case-sensitive and may not carry a path. A --url without its value fails even
  // though a URL was already given. The last row is wrong in two ways and fixes the order: the
  // shell text is split before the target language is checked.
  const Case cases[] = {
      {"curl 'https://e.com", "{}", "cURL Shell 引号没有正确闭合"},
      {"curl https://e.com \\", "{}", "cURL Shell 引号没有正确闭合"},
      {"CURL https://e.com", "{}", "输入必须以 curl 或 curl.exe 开头"},
      {"/usr/bin/curl https://e.com", "{}", "输入必须以 curl 或 curl.exe 开头"},
      {"  # only a comment", "{}", "输入必须以 curl 或 curl.exe 开头"},
      {"curl -H 'NoColon' https://e.com", "{}", "cURL Header 必须使用 Name: Value 格式"},
      {"curl -X GET", "{}", "cURL 缺少请求 URL"},
      {"curl https://e.com --url", "{}", "cURL 缺少请求 URL"},
      {"curl --url 'http://a b'", "{}", "cURL 请求 URL 无效"},
      {"curl https://e.com", R"({"target_language":"Python"})", "不支持的 cURL 目标语言"},
      {"curl 'https://e.com", R"({"target_language":"Python"})", "cURL Shell 引号没有正确闭合"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(tb::convert_curl(make_request("curl", "", c.command, "", c.options))), c.message) << c.command;
}

TEST(CurlToolTest, PythonQuotingEscapesControlsAndMarks) {
  // The literal is split after \x1b because a C++ hex escape takes as many hex digits as follow,
  // and "b" is one.
  EXPECT_EQ(tb::python_string_literal("a\x1b" "b\t\"\\\n\r"), "\"a\\x1bb\\t\\\"\\\\\\n\\r\"");
  // The length is passed explicitly; built from the pointer alone, the string would end at the NUL
  // and be empty.
  EXPECT_EQ(tb::python_string_literal(std::string("\0", 1)), "\"\\0\"");
  EXPECT_EQ(tb::python_string_literal("中\u00a0\u0301"), "\"中\\xa0\\u0301\"");
  // A lead byte without its continuation bytes goes out alone; the quote after it is still escaped.
  EXPECT_EQ(tb::python_string_literal("\xC3\"x"), "\"\xC3\\\"x\"");
  // Valid UTF-8 stays readable and is encoded at run time. Text with an invalid byte can't be a
  // str, so it becomes a bytes literal with that byte and the newline as hex escapes.
  EXPECT_EQ(tb::python_bytes_expression("café"), "\"café\".encode(\"utf-8\")");
  EXPECT_EQ(tb::python_bytes_expression("a\xFF\"\\\n"), "b\"a\\xff\\\"\\\\\\x0a\"");
  // The tab goes into the Java literal raw, unlike in the Python one; CR and LF must be escaped
  // because a Java string literal can't span lines.
  EXPECT_EQ(tb::java_string_literal("a\tb\"\\\r\n"), "\"a\tb\\\"\\\\\\r\\n\"");
  EXPECT_EQ(tb::php_single_quote_escape("it's \\"), "it\\'s \\\\");
}

TEST(DiffToolTest, TextMode) {
  // Lines keep their terminators in the output. One removed line paired with one added line counts
  // as one modified, on top of the separate addition and deletion counts.
  auto r = tb::diff_text(make_request("diff", "", "a\nb\nc\n", "a\nx\nc\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, " a\n-b\n+x\n c\n");
  EXPECT_EQ(compact(r->data), R"({"additions":1,"deletions":1,"mode":"text","modified":1,"unchanged":2})");
  auto empty = tb::diff_text(make_request("diff"));
  EXPECT_EQ(empty->output, "");
  EXPECT_EQ(compact(empty->data), R"({"additions":0,"deletions":0,"mode":"text","modified":0,"unchanged":0})");
  // The terminator is part of the line, so "a" and "a\n" differ. The removed line has no newline
  // to print, which puts "+a" right behind it.
  EXPECT_EQ(tb::diff_text(make_request("diff", "", "a", "a\n"))->output, "-a+a\n");
  // CRLF and LF lines differ for the same reason. The mode is matched case-sensitively: "JSON" is
  // compared as text, or these inputs would fail to parse, but the data echoes it as given.
  auto crlf = tb::diff_text(make_request("diff", "", "a\r\nb\r\n", "a\nb\n", R"({"diff_mode":"JSON"})"));
  EXPECT_EQ(crlf->output, "-a\r\n-b\r\n+a\n+b\n");
  EXPECT_EQ(member(crlf->data, "mode").as_string(), "JSON");
}

TEST(DiffToolTest, JsonMode) {
  // Both sides are parsed and printed again with sorted keys and fixed indentation before the
  // comparison, so key order and spacing cause no changes.
  auto r = tb::diff_text(make_request("diff", "", R"({"b":1, "a":[1,2]})", "{\"a\":[1,2],\n\"b\":1}", R"({"diff_mode":"json"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(num(member(r->data, "additions")) + num(member(r->data, "deletions")), 0);
  EXPECT_EQ(r->output, " {\n   \"a\": [\n     1,\n     2\n   ],\n   \"b\": 1\n }");
  // Both sides are invalid here and the message names Before, so that side is checked first; empty
  // input is an error, not an empty document.
  EXPECT_TRUE(failure_of(tb::diff_text(make_request("diff", "", "", "{", R"({"diff_mode":"json"})"))).starts_with("Before JSON 无效：EOF while parsing a value at line 1 column 0"));
  EXPECT_TRUE(failure_of(tb::diff_text(make_request("diff", "", "1", "{", R"({"diff_mode":"json"})"))).starts_with("After JSON 无效："));
}

TEST(DiffToolTest, ScriptsAreShortestAndBudgetFallsBack) {
  namespace d = core::toolbox::detail;
  const auto render = [](const std::vector<d::DiffLine>& lines) {
    std::string out;
    for (const auto& l : lines) out += (l.change == d::LineChange::kept ? ' ' : l.change == d::LineChange::removed ? '-' : '+') + std::string(l.text);
    return out;
  };
  // A B C A B B A against C B A B A C: the shortest script has 5 changes.
  const auto lines = d::diff_lines("A\nB\nC\nA\nB\nB\nA\n", "C\nB\nA\nB\nA\nC\n", d::kDiffWorkBudget);
  // The inputs have 7 and 6 lines. With 4 kept, 3 are removed and 2 added, which makes the 5
  // changes.
  std::size_t changes = 0, kept = 0;
  for (const auto& l : lines) (l.change == d::LineChange::kept ? kept : changes)++;
  EXPECT_EQ(changes, 5u);
  EXPECT_EQ(kept, 4u);
  // With no budget the region is replaced whole, which is still a correct script.
  EXPECT_EQ(render(d::diff_lines("k\na\nb\nk2\n", "k\nb\nc\nk2\n", 0)), " k\n-a\n-b\n+b\n+c\n k2\n");

  // A costly search stops at its budget and still gives a valid script.
  std::string spread_before, spread_after;
  // Every hundredth line is the same on both sides and the others differ, giving 200 common lines
  // spread among 19,800 unmatched ones. The matches are scattered, so trimming a common start and
  // end can't settle the comparison.
  for (int i = 0; i < 20000; ++i) {
    spread_before += (i % 100 == 0 ? "k" : "b") + std::to_string(i) + "\n";
    spread_after += (i % 100 == 0 ? "k" : "a") + std::to_string(i) + "\n";
  }
  const auto bounded = d::diff_lines(spread_before, spread_after, 1'000'000);
  std::string rebuilt_before, rebuilt_after;
  // Kept and removed lines together must give the old text, kept and added lines the new one.
  // Nothing is asserted about length, since a search cut off by its budget need not find the
  // shortest script.
  for (const auto& l : bounded) {
    if (l.change != d::LineChange::added) rebuilt_before += l.text;
    if (l.change != d::LineChange::removed) rebuilt_after += l.text;
  }
  EXPECT_EQ(rebuilt_before, spread_before);
  EXPECT_EQ(rebuilt_after, spread_after);

  // Megabytes of unrelated lines need no search at all.
  std::string before, after;
  // The numbered lines have no match on the other side; only the final "same" is common, hence
  // 200000 deletions and 1 unchanged line.
  for (int i = 0; i < 200000; ++i) {
    before += "b" + std::to_string(i) + "\n";
    after += "a" + std::to_string(i) + "\n";
  }
  before += "same\n";
  after += "same\n";
  auto big = tb::diff_text(make_request("diff", "", before, after));
  ASSERT_TRUE(big);
  EXPECT_EQ(num(member(big->data, "deletions")), 200000);
  EXPECT_EQ(num(member(big->data, "unchanged")), 1);
}

// Against a plain LCS table: every script rebuilds both texts and keeps as many lines as possible.
TEST(DiffToolTest, RandomScriptsAreMinimal) {
  namespace d = core::toolbox::detail;
  // The fixed seed makes each run produce the same 300 rounds, so a failing round number can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> a, b;
    std::string before, after;
    // Up to 11 lines drawn from three letters give many repeats and so many competing alignments;
    // empty texts occur too. The count is drawn once, in the loop's initialiser.
    for (int i = static_cast<int>(random() % 12); i > 0; --i) a.push_back(std::string(1, static_cast<char>('a' + random() % 3)) + "\n");
    for (int i = static_cast<int>(random() % 12); i > 0; --i) b.push_back(std::string(1, static_cast<char>('a' + random() % 3)) + "\n");
    for (const auto& l : a) before += l;
    for (const auto& l : b) after += l;
    // The extra row and column stay zero: they stand for an exhausted text, with which nothing can
    // be common.
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    // Filled from the end, because a cell reads its neighbours at i + 1 and j + 1. The cell at
    // [0][0] then holds the best count for both whole texts. The test-then-decrement form also
    // reaches index 0 without wrapping the unsigned counter.
    for (std::size_t i = a.size(); i-- > 0;)
      for (std::size_t j = b.size(); j-- > 0;)
        lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    const auto lines = d::diff_lines(before, after, d::kDiffWorkBudget);
    std::string rebuilt_before, rebuilt_after;
    int kept = 0;
    for (const auto& l : lines) {
      if (l.change != d::LineChange::added) rebuilt_before += l.text;
      if (l.change != d::LineChange::removed) rebuilt_after += l.text;
      kept += l.change == d::LineChange::kept;
    }
    ASSERT_EQ(rebuilt_before, before) << round;
    ASSERT_EQ(rebuilt_after, after) << round;
    // A script has a.size() + b.size() - 2 * kept changes, so keeping as many lines as the table
    // allows is the same as being shortest.
    ASSERT_EQ(kept, lcs[0][0]) << before << "|" << after;
  }
}

TEST(RegexToolTest, MatchesGroupsAndOffsets) {
  auto r = tb::test_regex(make_request("regex", "", "(\\w+)(?:-(\\d+))?", "ab-12 cd"));
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(num(member(r->data, "match_count")), 2);
  // Matches count from 1 and groups from 0, where group 0 is the whole match. Ends are exclusive:
  // "12" covers 3 to 5. The optional group takes no part in the match "cd" and is null, so later
  // groups would keep their index.
  EXPECT_EQ(compact(member(r->data, "matches")),
            R"([{"groups":[{"end":5,"index":0,"start":0,"text":"ab-12"},{"end":2,"index":1,"start":0,"text":"ab"},{"end":5,"index":2,"start":3,"text":"12"}],"index":1},)"
            R"({"groups":[{"end":8,"index":0,"start":6,"text":"cd"},{"end":8,"index":1,"start":6,"text":"cd"},null],"index":2}])");
  EXPECT_EQ(r->warnings, std::vector<std::string>{"RE2 不支持 Look-around 和反向引用"});
  // Offsets are in bytes, not characters: "é" takes two bytes, so "b" starts at 2.
  auto utf8 = tb::test_regex(make_request("regex", "", "b", "éb"));
  EXPECT_EQ(num(member(member(member(utf8->data, "matches").as_array()[0], "groups").as_array()[0], "start")), 2);
  // An empty pattern matches before each character and once at the end, at offsets 0, 1, 2 and 3.
  auto empty = tb::test_regex(make_request("regex", "", "", "abc"));
  EXPECT_EQ(num(member(empty->data, "match_count")), 4);
  // After an empty match the search moves a whole character on, not a byte.
  auto empty_utf8 = tb::test_regex(make_request("regex", "", "", "éb"));
  // The matches are at byte offsets 0, 2 and 3; offset 1 lies inside "é".
  EXPECT_EQ(num(member(empty_utf8->data, "match_count")), 3);
  auto none = tb::test_regex(make_request("regex", "", "z", "abc"));
  EXPECT_EQ(none->output, "[]");
  EXPECT_EQ(num(member(none->data, "match_count")), 0);
  // An empty match at 0, then "aaa" from 1 to 4. The empty match at 4, touching the end of the
  // previous one, is not counted.
  auto star = tb::test_regex(make_request("regex", "", "a*", "baaa"));
  EXPECT_EQ(num(member(star->data, "match_count")), 2);
}

TEST(RegexToolTest, Flags) {
  struct Case {
    std::string_view pattern, text, flags;
    long long count;
  };
  // Without "m", "^" matches only at the start of the text, and without "s" the dot stops at a
  // newline. Letters with no meaning here, such as "z", "q" and "u", are ignored rather than
  // refused, and flags written inside the pattern still work.
  const Case cases[] = {
      {"abc", "ABC", "", 0},      {"abc", "ABC", "i", 1},     {"^x", "x\nx", "", 1},  {"^x", "x\nx", "m", 2},
      {"^x", "x\nx", "mi", 2},    {"^x", "x\nx", "zmq", 2},   {"a.b", "a\nb", "", 0}, {"a.b", "a\nb", "s", 1},
      {"abc", "ABC", "u", 0},     {"(?i)abc", "ABC", "", 1},
  };
  for (const auto& c : cases) {
    const std::string options = R"({"regex_flags":")" + std::string(c.flags) + "\"}";
    auto r = tb::test_regex(make_request("regex", "", c.pattern, c.text, options));
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(num(member(r->data, "match_count")), c.count) << c.pattern << " /" << c.flags;
  }
}

TEST(RegexToolTest, CompileFailuresNameTheMissingFeature) {
  const auto message = [](std::string_view pattern) { return failure_of(tb::test_regex(make_request("regex", "", pattern, "x"))); };
  EXPECT_TRUE(message("a(?=b)").starts_with("正则表达式无效：regex parse error:\n")) << message("a(?=b)");
  EXPECT_TRUE(message("a(?=b)").ends_with("\nerror: look-around, including look-ahead and look-behind, is not supported"));
  EXPECT_TRUE(message("(?<!a)b").ends_with("error: look-around, including look-ahead and look-behind, is not supported"));
  EXPECT_TRUE(message("(a)\\1").ends_with("\nerror: backreferences are not supported")) << message("(a)\\1");
  // One level more than the limit of 250, with balanced parentheses so that depth is the only
  // error.
  const std::string deep = std::string(251, '(') + std::string(251, ')');
  EXPECT_TRUE(message(deep).ends_with("error: exceed the maximum number of nested parentheses/brackets (250)"));
  EXPECT_TRUE(message("a{2,1}").starts_with("正则表达式无效：regex parse error:\n"));
  // The syntax is valid, so the parse error heading is absent; the repeated Unicode class expands
  // past the limit on the compiled program, 10 * 1024 * 1024 bytes.
  EXPECT_EQ(message("\\pL{1000}\\pL{1000}\\pL{1000}"), "正则表达式无效：Compiled regex exceeds size limit of 10485760 bytes.");
}

TEST(RegexToolTest, MatchCountIsCapped) {
  // There are 20000 possible matches and the search stops at 10000. The cap adds a second warning
  // to the one about unsupported features.
  auto r = tb::test_regex(make_request("regex", "", "a", std::string(20000, 'a')));
  ASSERT_TRUE(r);
  EXPECT_EQ(num(member(r->data, "match_count")), 10000);
  EXPECT_EQ(r->warnings.size(), 2u);
}

// One "_" per character that is not an ASCII letter or digit; a byte that starts no character is
// one on its own, and the ASCII after it stays.
TEST(JsonToCodeTest, FieldNamesTakeOneUnderscorePerCharacter) {
  // A leading digit gets an underscore in front, and an empty name becomes "value". In the
  // truncated three-byte row the two leftover bytes give one underscore each; its literal is split
  // so that "ab" is not read as part of the hex escape.
  const std::pair<std::string, std::string> names[] = {
      {"user_name", "user_name"},
      {"2nd-key", "_2nd_key"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "__"},
      {"\xF0\x9F\x98\x80x", "_x"},
      {"", "value"},
      {"\xC3x", "_x"},               // cut short
      {"\xE4\xB8" "ab", "__ab"},
      {"\x80id", "_id"},             // a stray continuation byte
      {"\xF8id", "_id"},             // no lead of five bytes
      {"\xC0\xAFk", "_k"},           // overlong: one character by its shape
  };
  // The name is printed with its bytes escaped, as some of these names are not valid UTF-8.
  for (const auto& [name, field] : names) EXPECT_EQ(tb::field_identifier(name), field) << ::testing::PrintToString(name);
}

TEST(JsonToCodeTest, TargetsAndTypes) {
  const std::string_view sample = R"({"b":1.5,"a":"x","2nd-key":null,"list":[1],"obj":{}})";
  // TypeScript is the default target. Fields follow the sorted key order, not the order in the
  // sample, so "2nd-key" comes first.
  auto ts = tb::json_to_code(make_request("json_to_code", "", sample));
  ASSERT_TRUE(ts) << failure_of(ts);
  EXPECT_EQ(ts->output,
            "export interface ApiResponse {\n  _2nd_key: unknown | null;\n  a: string;\n  b: number;\n  list: unknown[];\n"
            "  obj: Record<string, unknown>;\n}");
  auto java = tb::json_to_code(make_request("json_to_code", "", sample, "", R"({"target_language":"java"})"));
  EXPECT_EQ(java->output,
            "public record ApiResponse(\n    Object _2nd_key,\n    String a,\n    double b,\n    java.util.List<Object> list,\n"
            "    java.util.Map<String, Object> obj\n) {}");
  // A top-level array has no field names, so it is wrapped in a single field called "value". The
  // type name loses its space and hyphen, and gets a "T" in front because it would start with a
  // digit.
  auto php = tb::json_to_code(make_request("json_to_code", "", "[1,2]", "", R"({"target_language":"php","type_name":"123 order-item"})"));
  EXPECT_EQ(php->output,
            "<?php\n\ndeclare(strict_types=1);\n\nfinal readonly class T123orderitem\n{\n    public function __construct(\n"
            "        public readonly array $value,\n    ) {}\n}");
  EXPECT_EQ(compact(php->data), R"({"language":"php","type_name":"T123orderitem"})");
  // The big number is 2 to the power 64, one more than an unsigned 64-bit integer holds, so it is
  // typed as float; 1.0 stays float although it is whole. The requested type name has no ASCII
  // letter or digit and falls back to ApiResponse.
  auto py = tb::json_to_code(make_request("json_to_code", "", R"({"n":1,"f":1.0,"big":18446744073709551616,"class":true,"中文":1,"":2})", "",
                                          R"({"target_language":"python_pydantic","type_name":"中文"})"));
  EXPECT_EQ(py->output,
            "from typing import Any\nfrom pydantic import BaseModel, ConfigDict\n\n\nclass ApiResponse(BaseModel):\n"
            "    model_config = ConfigDict(frozen=True)\n\n    value: int\n    big: float\n    class: bool\n    f: float\n"
            "    n: int\n    __: int");
  auto dc = tb::json_to_code(make_request("json_to_code", "", "{}", "", R"({"target_language":"python_dataclass"})"));
  EXPECT_EQ(dc->output, "from dataclasses import dataclass\nfrom typing import Any\n\n\n@dataclass(frozen=True, slots=True)\nclass ApiResponse:\n");
  // Target names are case-sensitive.
  EXPECT_EQ(failure_of(tb::json_to_code(make_request("json_to_code", "", "{}", "", R"({"target_language":"TypeScript"})"))), "不支持的代码生成语言");
  // Both the JSON and the language are invalid; the JSON error wins because the input is parsed
  // before the target is checked.
  EXPECT_TRUE(failure_of(tb::json_to_code(make_request("json_to_code", "", "{", "", R"({"target_language":"x"})"))).starts_with("JSON 第 1 行，第 1 列："));
}

}  // namespace
}  // namespace vuru::test::toolbox
