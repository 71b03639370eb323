#include "core/capture/export.hpp"

#include <gtest/gtest.h>

#include "capture_fixture.hpp"

namespace vuru::core::capture {
namespace {

using testing::test_id;
using testing::test_record;

// ---- A model of the way from the exported text to curl.exe's argv on Windows. ----

// UTF-8 to code points (the test only feeds valid text).
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_ps_single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }
bool is_dotnet_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// PowerShell's reading of the command: bare words and single-quoted strings, backtick line
// continuations between them. Anything else a bare word holds that PowerShell would interpret
// (variables, sub-expressions, quotes, escapes) makes the text fail this model.
std::optional<std::vector<std::u32string>> powershell_words(std::string_view text) {
  const std::u32string s = code_points(text);
  std::vector<std::u32string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == U' ' || s[i] == U'\t') {
      ++i;
      continue;
    }
    if (s[i] == U'`') {
      if (s.substr(i, 3) == U"`\r\n") {
        i += 3;
        continue;
      }
      return std::nullopt;
    }
    std::u32string word;
    if (is_ps_single_quote(s[i])) {
      ++i;
      for (;;) {
        if (i >= s.size()) return std::nullopt;  // unterminated
        if (is_ps_single_quote(s[i])) {
          if (i + 1 < s.size() && is_ps_single_quote(s[i + 1])) {
            word.push_back(s[i + 1]);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word.push_back(s[i++]);
      }
      // A quoted string glued to more text would be one longer argument.
      if (i < s.size() && s[i] != U' ') return std::nullopt;
    } else {
      while (i < s.size() && s[i] != U' ' && s[i] != U'\t' && s[i] != U'\r' && s[i] != U'\n') {
        const char32_t c = s[i];
        if (c == U'$' || c == U'`' || c == U'"' || is_ps_single_quote(c) || c == U'@' || c == U'(' || c == U';' ||
            c == U'&' || c == U'|')
          return std::nullopt;
        word.push_back(s[i++]);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Windows PowerShell 5.1 building the native command line: an argument with white space outside
// an unescaped quote pair is put in double quotes; nothing is escaped.
std::u32string native_command_line(const std::vector<std::u32string>& words) {
  std::u32string line;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::u32string& arg = words[w];
    bool following_backslash = false, needs_quotes = false;
    int quotes = 0;
    for (char32_t c : arg) {
      if (c == U'"' && !following_backslash) ++quotes;
      else if (is_dotnet_space(c) && quotes % 2 == 0) needs_quotes = true;
      following_backslash = c == U'\\';
    }
    if (w > 0) line.push_back(U' ');
    if (needs_quotes) line += U"\"" + arg + U"\"";
    else line += arg;
  }
  return line;
}

// The C runtime's argv splitter.
std::vector<std::string> split_command_line(const std::u32string& line) {
  std::vector<std::string> args;
  std::u32string current;
  bool in_quotes = false, have_arg = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char32_t c = line[i];
    if ((c == U' ' || c == U'\t') && !in_quotes) {
      if (have_arg) args.push_back(utf8(current));
      current.clear();
      have_arg = false;
      ++i;
      continue;
    }
    have_arg = true;
    if (c == U'\\') {
      std::size_t k = 0;
      while (i + k < line.size() && line[i + k] == U'\\') ++k;
      if (i + k < line.size() && line[i + k] == U'"') {
        current.append(k / 2, U'\\');
        if (k % 2 == 1) {
          current.push_back(U'"');
          i += k + 1;
        } else {
          i += k;
        }
      } else {
        current.append(k, U'\\');
        i += k;
      }
      continue;
    }
    if (c == U'"') {
      if (in_quotes && i + 1 < line.size() && line[i + 1] == U'"') {
        current.push_back(U'"');
        i += 2;
      } else {
        in_quotes = !in_quotes;
        ++i;
      }
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (have_arg) args.push_back(utf8(current));
  return args;
}

// curl.exe's argv, or none when PowerShell would read the text otherwise than this model.
std::optional<std::vector<std::string>> curl_argv(const std::string& command) {
  auto words = powershell_words(command);
  if (!words) return std::nullopt;
  return split_command_line(native_command_line(*words));
}

const std::vector<std::string> kHostileValues = {
    "'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B", "a\"b", "\\\"", "a b\\",
    " --output x", "@C:\\x", "$(calc)", "`whoami`", "x\\\\\" --config y", "a\r\nb", "it's \xE2\x80\x99quoted\xE2\x80\x99",
};

CaptureRecord hostile_record(const std::string& v) {
  CaptureRecord r = test_record(1, test_id(2));
  r.method = "POST";
  r.public_path_and_query = "/p" + v;
  r.request_headers = {{"Content-Type", "text/plain"}, {"X-Hostile", v}, {"Host", "app.example.test"}};
  r.request_body = cut_body_preview(v, 1 << 20);
  return r;
}

TEST(CurlExport, EveryPartReachesCurlAsOneArgumentWithItsExactValue) {
  for (const std::string& v : kHostileValues) {
    const CaptureCurlExport out = build_curl_export(hostile_record(v), CaptureExportMode::raw);
    auto argv = curl_argv(out.command);
    ASSERT_TRUE(argv) << out.command;
    std::vector<std::string> expected = {"curl.exe", "--request", "POST", "--url", "https://app.example.test/p" + v,
                                         "--header", "Content-Type: text/plain"};
    if (v.find_first_of("\r\n") == std::string::npos) {
      expected.insert(expected.end(), {"--header", "X-Hostile: " + v});
    } else {
      EXPECT_EQ(out.warnings, (std::vector<std::string>{"已忽略包含换行符的Header：X-Hostile"}));
    }
    expected.insert(expected.end(), {"--data-raw", v});
    EXPECT_EQ(*argv, expected) << out.command;
    // Options sit where the exporter put them; "@" leads only a --data-raw value.
    for (std::size_t i = 1; i + 1 < argv->size(); i += 2) {
      EXPECT_TRUE((*argv)[i] == "--request" || (*argv)[i] == "--url" || (*argv)[i] == "--header" ||
                  (*argv)[i] == "--data-raw")
          << (*argv)[i];
      if ((*argv)[i + 1].starts_with("@")) {
        EXPECT_EQ((*argv)[i], "--data-raw");
      }
    }
  }
}

TEST(CurlExport, LeavesOutHeadersItCannotPassSafely) {
  CaptureRecord r = test_record(1, test_id(2));
  r.request_headers = {{"@C:\\headers.txt", "x"}, {"Bad Name", "x"}, {std::string("X-\xFF"), "x"},
                       {"X-Esc", "a\x1b[0m"},     {"X-Lf", "a\nb"},  {"CONTENT-LENGTH", "5"},
                       {"X-Forwarded-For", "1.2.3.4"}, {"Connection", "close"}, {"Accept", "*/*"}};
  const CaptureCurlExport out = build_curl_export(r, CaptureExportMode::raw);
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"已忽略包含非法文本字节的请求Header名称",
                                                    "已忽略包含非法文本字节的请求Header名称",
                                                    "已忽略包含非法文本字节的请求Header名称",
                                                    "已忽略无法作为文本导出的Header：X-Esc",
                                                    "已忽略包含换行符的Header：X-Lf"}));
  EXPECT_EQ(*curl_argv(out.command),
            (std::vector<std::string>{"curl.exe", "--request", "GET", "--url", "https://app.example.test/items/1",
                                      "--header", "Accept: */*"}));
  EXPECT_EQ(out.command.find("\r\n  --url"), out.command.find("`\r\n  --url") + 1);
  EXPECT_EQ(out.shell, "powershell");
}

TEST(CurlExport, OmitsBodiesItCannotInline) {
  CaptureRecord r = test_record(1, test_id(2));
  r.request_body = {std::string("ab", 2), 10, true};
  for (auto mode : {CaptureExportMode::raw, CaptureExportMode::safe}) {
    const CaptureCurlExport out = build_curl_export(r, mode);
    EXPECT_TRUE(out.request_body_omitted);
    EXPECT_EQ(out.warnings, (std::vector<std::string>{"请求Body预览已截断，cURL命令未包含不完整Body"}));
  }
  r.request_body = cut_body_preview(std::string("a\0b", 3), 100);
  const CaptureCurlExport binary = build_curl_export(r, CaptureExportMode::raw);
  EXPECT_TRUE(binary.request_body_omitted);
  EXPECT_EQ(binary.warnings, (std::vector<std::string>{"请求Body包含无法安全内联到PowerShell的二进制数据，已省略"}));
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
  const auto argv = curl_argv(curl.command).value();
  for (const std::string& arg : argv) {
    for (std::string_view secret : {"s3cr3t-auth", "k3y-value", "pw-s3cr3t", "l1st-s3cr3t", "token=x"})
      EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    EXPECT_FALSE(arg.starts_with("Host:") || arg.starts_with("Content-Length:")) << arg;
  }
  EXPECT_EQ(argv[4], "https://app.example.test/a?token=%3CREDACTED%3E&q=a+b");
  EXPECT_EQ(argv.back(), "{\n  \"list\": [\n    {\n      \"api_key\": \"<REDACTED>\"\n    }\n  ],\n  \"nested\": {\n"
                         "    \"password\": \"<REDACTED>\"\n  },\n  \"user\": \"u\"\n}");

  const CaptureCopyDetail copy = build_copy_detail(r, CaptureExportMode::safe);
  // Both paths, two headers, two JSON members.
  EXPECT_EQ(copy.redaction_count, 6u);
  for (std::string_view secret : {"s3cr3t-auth", "k3y-value", "pw-s3cr3t", "l1st-s3cr3t", "token=x"})
    EXPECT_EQ(copy.text.find(secret), std::string::npos) << secret;

  const CaptureCopyDetail raw = build_copy_detail(r, CaptureExportMode::raw);
  EXPECT_EQ(raw.redaction_count, 0u);
  EXPECT_NE(raw.text.find("Authorization: Bearer s3cr3t-auth"), std::string::npos);
}

TEST(SafeExport, StepsFollowTheirRules) {
  EXPECT_EQ(redact_query("/a?token=x&q=a%20b").text, "/a?token=%3CREDACTED%3E&q=a+b");
  EXPECT_EQ(redact_query("/plain").count, 0u);
  EXPECT_EQ(redact_query("/a?").text, "/a?");
  EXPECT_EQ(redact_query("/a?flag").text, "/a?flag=");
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
      {R"({"b":{},"a":[]})", json_headers, "{\n  \"a\": [],\n  \"b\": {}\n}", 0},
  };
  for (const auto& c : cases) {
    const RedactedText out = redact_body(cut_body_preview(c.body, 1 << 20), c.headers);
    EXPECT_EQ(out.text, c.text) << c.body;
    EXPECT_EQ(out.count, c.count) << c.body;
  }
  EXPECT_EQ(redact_body({"x", 5, true}, json_headers).text, "<REDACTED: TRUNCATED_BODY>");
  EXPECT_EQ(powershell_quote("it's"), "'it''s'");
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
