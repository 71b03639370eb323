// The cURL import: reads a pasted command line and writes equivalent request code.

#include <unicode/uchar.h>

#include <cstdio>

#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"
#include "core/common/utf8.hpp"
#include "core/json/writer.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::toolbox {
namespace whatwg = core::net::whatwg;
using json::json_string_literal;
namespace {

using detail::fail;

// What read_command gathers and the code generators consume. The optionals keep "not given" apart
// from "given but empty": an empty body still counts as a body, and an absent method is later
// chosen from whether there is one.
struct CurlRequest {
  std::optional<std::string> method;
  std::optional<std::string> url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::vector<std::string> notes;
};

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// POSIX-shell-like word splitting without any expansion.
CoreResult<std::vector<std::string>> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: in -d '' the second word is empty but must
  // still be pushed, or the option would lose its value.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      // A moved-from string has no specified content, so it is cleared before the next word
      // starts.
      if (in_word) words.push_back(std::move(word)), word.clear(), in_word = false;
      continue;
    }
    if (c == '#' && !in_word) {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    in_word = true;
    // Single quotes take everything up to the next one literally, backslashes included. Quoted and
    // bare pieces that touch form one word: a'b'"c" gives abc.
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return fail("cURL Shell 引号没有正确闭合");
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= text.size()) return fail("cURL Shell 引号没有正确闭合");
        const char d = text[j];
        if (d == '"') break;
        // Inside double quotes a backslash is dropped only before a quote, a dollar sign, a
        // backtick, another backslash or a line break, and the line break goes with it. Before any
        // other character it is kept, so a backslash followed by n in a JSON body arrives as two
        // characters.
        if (d == '\\' && j + 1 < text.size()) {
          const char e = text[j + 1];
          if (e == '"' || e == '$' || e == '`' || e == '\\') {
            word += e;
            ++j;
            continue;
          }
          if (e == '\n') {
            ++j;
            continue;
          }
        }
        word += d;
      }
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return fail("cURL Shell 引号没有正确闭合");
      // An escaped line break joins two lines and adds no character. When no text has been
      // gathered yet, the word is called off again so that no empty word is pushed.
      if (text[i + 1] != '\n') word += text[i + 1];
      else if (word.empty()) in_word = false;
      ++i;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

CoreResult<CurlRequest> read_command(std::string_view input) {
  // PowerShell's backtick continuation is turned into a space before splitting, because
  // split_words treats a backtick outside quotes as ordinary text. Continuations with a backslash
  // are replaced the same way.
  std::string text = replace_all(std::string(input), "`\r\n", " ");
  text = replace_all(std::move(text), "\\\n", " ");
  VURU_TRY(words, split_words(text));
  if (words.empty() || (words[0] != "curl" && words[0] != "curl.exe"))
    return fail("输入必须以 curl 或 curl.exe 开头");

  CurlRequest request;
  // Takes the option's argument and advances the loop's own index, so the argument is not read
  // again as an option or URL. For curl -X PUT it is called with i at 1, returns PUT and leaves i
  // at 2. An option that ends the command gets nothing.
  const auto value_after = [&](std::size_t& i) -> std::optional<std::string> {
    if (i + 1 >= words.size()) return std::nullopt;
    return words[++i];
  };
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty()) continue;
    if (word == "-X" || word == "--request") {
      request.method = value_after(i);
    } else if (word == "-H" || word == "--header") {
      const auto header = value_after(i);
      if (!header) continue;
      const std::size_t colon = header->find(':');
      if (colon == std::string::npos) return fail("cURL Header 必须使用 Name: Value 格式");
      request.headers.emplace_back(detail::trim(std::string_view(*header).substr(0, colon)),
                                   detail::trim(std::string_view(*header).substr(colon + 1)));
    } else if (word == "-d" || word == "--data" || word == "--data-raw" || word == "--data-binary") {
      request.body = value_after(i);
    } else if (word == "-F" || word == "--form") {
      request.notes.emplace_back("检测到 multipart/form-data；文件读取逻辑不会自动生成");
      // The form argument is stepped over, since the loop would otherwise judge it as a word of
      // its own.
      if (i + 1 < words.size()) ++i;
    } else if (word == "--url") {
      request.url = value_after(i);
    } else if (word.starts_with("http://") || word.starts_with("https://")) {
      // A bare word counts as the URL only with one of these two lowercase prefixes. Other bare
      // words, such as the argument of an ignored option, fall through without a note.
      request.url = word;
    } else if (word.starts_with("-")) {
      request.notes.push_back("已忽略暂不支持的 cURL 参数：" + word);
    }
  }
  return request;
}

std::string code_point_escape(char32_t c) {
  char buf[16];
  if (c < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
  else if (c < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
  return buf;
}

// Characters Python would not print as they are: controls, format and unassigned characters,
// separators other than the space, surrogates and private use, and combining marks.
bool needs_python_escape(char32_t c) {
  // The plain space belongs to the space separator category below, so it has to be let through
  // first.
  if (c == ' ') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_UNASSIGNED: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_SPACE_SEPARATOR: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// One line per header: `before`, the name, `middle`, the value, `after`, each name and value
// written by `encode` (a whole JSON literal, or the inside of a PHP one whose quotes the framing
// texts hold).
std::string header_lines(const CurlRequest& request, std::string_view mode, std::string_view before,
                         std::string_view middle, std::string_view after, std::string (*encode)(std::string_view)) {
  // Masking comes before encoding, so a placeholder is escaped for the target language just like a
  // real value. Without headers the result is empty.
  std::string lines;
  for (const auto& [name, value] : request.headers) {
    if (!lines.empty()) lines += '\n';
    lines.append(before).append(encode(name)).append(middle).append(encode(mask_sensitive_header(name, value, mode))).append(after);
  }
  return lines;
}

// An empty string in the middle or at the end gives a blank line. One at the very front would
// leave no trace, because the separator depends on text already gathered.
std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

// Header names are compared in any letter case, and a match replaces the whole value:
// "Authorization: Bearer abc" gives ${TOKEN} in environment mode and the value unchanged in raw
// mode. Any other mode, known or not, gives <TOKEN>, so a mistyped mode still masks.
std::string mask_sensitive_header(std::string_view name, std::string_view value, std::string_view mode) {
  const std::string lower = ascii_lower(name);
  std::string_view key;
  if (lower == "cookie") key = "COOKIE";
  else if (lower == "x-api-key") key = "API_KEY";
  else if (lower == "authorization") key = "TOKEN";
  else if (lower == "set-cookie" || lower == "proxy-authorization") key = "SECRET";
  if (key.empty() || mode == "raw") return std::string(value);
  if (mode == "environment") return "${" + std::string(key) + "}";
  return "<" + std::string(key) + ">";
}

// Works byte by byte. The escaped characters are all ASCII and never occur inside a multi-byte
// UTF-8 sequence, so other text passes through whole.
std::string java_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}

std::string python_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    // Python source takes well-formed text; a byte that starts no character is passed on alone.
    const auto character = decode_utf8_character(text.substr(i));
    // The fallback length of one keeps the loop moving when no character can be decoded.
    const std::size_t len = character ? character->length : 1;
    const char32_t c = character ? character->scalar : static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_python_escape(c)) out += code_point_escape(c);
        else out.append(text.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

std::string python_bytes_expression(std::string_view bytes) {
  // A str would go out in Latin-1 (and fail on anything beyond it).
  if (is_valid_utf8(bytes)) return python_string_literal(bytes) + ".encode(\"utf-8\")";
  // A bytes literal may hold only ASCII, so bytes outside the printable range are written as
  // two-digit hex escapes. The bytes FF 41 give b"\xffA".
  std::string out = "b\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') out.append("\\").push_back(ch);
    else if (c >= 0x20 && c <= 0x7E) out.push_back(ch);
    else out += code_point_escape(c);
  }
  return out + "\"";
}

// Sending data implies POST, as in curl itself; convert_curl asks for this only when the command
// names no method.
std::string_view curl_default_method(bool has_body) { return has_body ? "POST" : "GET"; }

// Parses the command, checks the URL, then fills one template per target. The parsed URL serves
// only for the check and the query count; the generated code and the result data carry the URL as
// it was typed.
CoreResult<ToolOutput> convert_curl(const ToolboxExecuteRequest& request) {
  VURU_TRY(curl, read_command(request.input));
  if (!curl.url) return fail("cURL 缺少请求 URL");
  const auto parsed = whatwg::WhatwgUrl::parse(*curl.url);
  if (!parsed) return fail("cURL 请求 URL 无效");
  // Pairs of the query as application/x-www-form-urlencoded, empty pieces not counted.
  const std::size_t query_count = whatwg::parse_form_urlencoded(parsed->query.value_or("")).size();

  const std::string method = ascii_upper(curl.method ? *curl.method : std::string(curl_default_method(curl.body.has_value())));
  const std::string target = detail::option_text(request.options, "target_language", "php_curl");
  const std::string mode = detail::option_text(request.options, "sensitive_mode", "safe");
  const std::string& url = *curl.url;

  std::string code;
  if (target == "fetch") {
    // The fragment starts with the comma that must follow the closing brace of the headers, so
    // nothing dangles when there is no body. JSON string literals are valid JavaScript, which is
    // why they serve here.
    const std::string body = curl.body ? ",\n  body: " + json_string_literal(*curl.body) : "";
    code = join_lines({"const response = await fetch(" + json_string_literal(url) + ", {",
                       "  method: " + json_string_literal(method) + ",", "  headers: {",
                       header_lines(curl, mode, "    ", ": ", ",", &json_string_literal), "  }" + body, "});", "",
                       "const body = await response.text();"});
  } else if (target == "php_curl") {
    const std::string body = curl.body ? "\n    CURLOPT_POSTFIELDS => '" + php_single_quote_escape(*curl.body) + "'," : "";
    // The curl extension wants each header as a single "Name: value" string, so the separator
    // passed to header_lines lies inside the PHP quotes.
    code = join_lines({"$curl = curl_init();", "", "curl_setopt_array($curl, [",
                       "    CURLOPT_URL => '" + php_single_quote_escape(url) + "',", "    CURLOPT_RETURNTRANSFER => true,",
                       "    CURLOPT_CUSTOMREQUEST => '" + php_single_quote_escape(method) + "',",
                       "    CURLOPT_HTTPHEADER => [", header_lines(curl, mode, "        '", ": ", "',", &php_single_quote_escape),
                       "    ]," + body, "]);", "", "$response = curl_exec($curl);", "curl_close($curl);"});
  } else if (target == "php_guzzle") {
    const std::string body = curl.body ? "\n    'body' => '" + php_single_quote_escape(*curl.body) + "'," : "";
    // Guzzle takes headers as an array keyed by name, so the middle text closes the quoted name
    // and opens the quoted value.
    code = join_lines({"$client = new \\GuzzleHttp\\Client();", "",
                       "$response = $client->request('" + php_single_quote_escape(method) + "', '" +
                           php_single_quote_escape(url) + "', [",
                       "    'headers' => [", header_lines(curl, mode, "        '", "' => '", "',", &php_single_quote_escape),
                       "    ]," + body, "]);"});
  } else if (target == "python") {
    const std::string body = curl.body ? ",\n    data=" + python_bytes_expression(*curl.body) : "";
    // The body goes to requests as bytes, while names and values of headers are ordinary string
    // literals.
    code = join_lines({"import requests", "", "response = requests.request(",
                       "    method=" + python_string_literal(method) + ",", "    url=" + python_string_literal(url) + ",",
                       "    headers={", header_lines(curl, mode, "    ", ": ", ",", &python_string_literal), "    }" + body,
                       ")", "", "print(response.text)"});
  } else if (target == "java") {
    const std::string publisher = curl.body ? "HttpRequest.BodyPublishers.ofString(" + java_string_literal(*curl.body) + ")"
                                            : "HttpRequest.BodyPublishers.noBody()";
    // Each header becomes one call in the builder chain; with no headers a blank line is left
    // there, which Java accepts. The method call needs a publisher in every case, hence noBody()
    // for a request without data.
    code = join_lines({"var client = HttpClient.newHttpClient();", "", "var request = HttpRequest.newBuilder()",
                       "    .uri(URI.create(" + java_string_literal(url) + "))",
                       header_lines(curl, mode, "    .header(", ", ", ")", &java_string_literal),
                       "    .method(" + java_string_literal(method) + ", " + publisher + ")", "    .build();", "",
                       "var response = client.send(", "    request,", "    HttpResponse.BodyHandlers.ofString()", ");"});
  } else {
    // An unknown target is reported only after the command and its URL have been accepted, so
    // their errors come first.
    return fail("不支持的 cURL 目标语言");
  }

  boost::json::object data;
  data["has_body"] = curl.body.has_value();
  data["header_count"] = curl.headers.size();
  data["method"] = method;
  data["query_count"] = query_count;
  data["target_language"] = target;
  data["url"] = url;
  // The notes are moved out last, after the last use of the request.
  return detail::make_output(std::move(code), std::move(data), std::move(curl.notes));
}

}  // namespace vuru::core::toolbox
