#include "core/document_exchange/snippets.hpp"

#include <array>

#include "core/common/curl_header.hpp"
#include "core/common/http_token.hpp"
#include "core/common/php_literal.hpp"
#include "core/common/posix_shell.hpp"
#include "core/common/text.hpp"
#include "core/credentials/names.hpp"
#include "core/document_exchange/conversion.hpp"
#include "core/document_exchange/number_texts.hpp"
#include "core/document_exchange/openapi_export.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/pretty.hpp"
#include "core/json/writer.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::document_exchange {

using json::json_string_literal;

namespace {

// Compared for equality with a lowercased, trimmed name, so an entry with a capital letter or a
// space would never match.
constexpr std::array<std::string_view, 14> kExcludedHeaders = {
    "te", "via", "host", "upgrade", "trailer", "forwarded", "connection", "keep-alive", "content-length",
    "x-forwarded-for", "proxy-connection", "x-forwarded-host", "transfer-encoding", "x-forwarded-proto"};

// These notes end up in a one-line comment of the generated code, so they must hold no line break
// themselves.
constexpr std::string_view kHeaderWithLineBreak = "已省略包含换行符或空字符的Header";
constexpr std::string_view kHeaderWithControl = "已省略包含控制字符的Header";
constexpr std::string_view kBodyNotShellText = "已省略包含空字符或控制字符的请求Body";

std::string normalized_header(std::string_view name) { return ascii_lower(trim_unicode_whitespace(name)); }

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" would otherwise never end. An empty `from` matches at every position
// and is refused for the same reason.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The body of an example request value, by its JSON type.
std::optional<boost::json::value> body_of(const boost::json::value& value) {
  // JSON null means that the request has no body, not that it sends the text null.
  if (value.is_null()) return std::nullopt;
  if (const auto* text = value.if_string()) {
    // A text of nothing but whitespace also counts as no body; any other text is kept with its
    // outer whitespace.
    if (is_blank(*text)) return std::nullopt;
    return value;
  }
  return value;
}


// Python literals: the pretty JSON layout with true, false and null outside strings written as
// True, False and None, and numbers as JSON writes them (an integer beyond 64 bits with its
// recorded text, which Python reads exactly).
void write_python_scalar(std::string& out, const boost::json::value& scalar, const boost::json::object* number_texts) {
  if (scalar.is_null()) {
    out += "None";
  } else if (const auto* flag = scalar.if_bool()) {
    out += *flag ? "True" : "False";
  } else {
    write_with_number_texts(out, scalar, number_texts);
  }
}

// The headers a template writes, and one comment text for each it leaves out: a CR, LF or NUL
// would be a raw line break or a cut in the generated code, and a shell command holds only text.
struct WritableHeaders {
  // Keeps the order of the request's headers; a header lands either here or, as a text, in
  // `notes`.
  std::vector<HeaderPair> headers;
  std::vector<std::string> notes;
};

// The explicit length 3 is needed: built from the bare literal, the view would end before the NUL
// and never search for it.
bool holds_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Splits the headers for one renderer. The line break test runs first and for every language, so a
// value with LF gets the line break note even for a shell; only curl passes `for_shell` and has
// the remaining text tested too.
WritableHeaders writable_headers(const std::vector<HeaderPair>& headers, bool for_shell) {
  WritableHeaders out;
  for (const auto& header : headers) {
    std::string_view note;
    if (holds_line_break_or_nul(header.first) || holds_line_break_or_nul(header.second)) note = kHeaderWithLineBreak;
    else if (for_shell && !is_shell_text(header.first + ": " + header.second)) note = kHeaderWithControl;
    // An empty note means that neither test objected, and the header is written unchanged.
    if (note.empty()) {
      out.headers.push_back(header);
      continue;
    }
    // Only a token name goes into the comment: it can hold no line break of any of the languages.
    out.notes.push_back(is_http_token(header.first) ? std::string(note) + "：" + header.first : std::string(note));
  }
  return out;
}

// The notes as comment lines, each ending in LF.
std::string comment_lines(const std::vector<std::string>& notes, std::string_view marker) {
  // With no notes the result is empty, so most renderers put it in front of their code without a
  // test.
  std::string out;
  for (const auto& note : notes) out.append(marker).append(" ").append(note).append("\n");
  return out;
}

// Serves both the JavaScript object and the Python dict, which accept the comma after the last
// entry. A header X with value a gives `"X": "a",` behind four spaces. The last line has no LF;
// the callers add it, so an empty list leaves one blank line between the braces.
std::string json_header_lines(const std::vector<HeaderPair>& headers) {
  std::string out;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i != 0) out += "\n";
    out += "    " + json_string_literal(headers[i].first) + ": " + json_string_literal(headers[i].second) + ",";
  }
  return out;
}

// PHP takes each header as one "name: value" text, not as a pair, so the line comes from
// curl_header_line, as in render_curl. The trailing comma is valid in a PHP array.
std::string php_header_lines(const std::vector<HeaderPair>& headers) {
  std::string out;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i != 0) out += "\n";
    out += "        " + php_single_quoted(curl_header_line(headers[i].first, headers[i].second)) + ",";
  }
  return out;
}

// Each call starts with its own line break, so the chain continues directly after `.uri(...)` and
// an empty list adds nothing to it.
std::string java_header_calls(const std::vector<HeaderPair>& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    out += "\n        .header(" + json_string_literal(name) + ", " + json_string_literal(value) + ")";
  }
  return out;
}

}  // namespace

// These names are also what snippet_language_from_name accepts and what to_json_text writes, so
// changing one changes both. The return after the switch is reached only by a value outside the
// enumeration.
std::string_view to_string(DocumentSnippetLanguage language) noexcept {
  switch (language) {
    case DocumentSnippetLanguage::curl: return "curl";
    case DocumentSnippetLanguage::java_script_fetch: return "java_script_fetch";
    case DocumentSnippetLanguage::php_curl: return "php_curl";
    case DocumentSnippetLanguage::python_requests: return "python_requests";
    case DocumentSnippetLanguage::java_http_client: return "java_http_client";
  }
  return "curl";
}

// Compares with to_string instead of keeping a second table of names; the match is exact,
// including case. A new language must be added to this list by hand, or its name is not recognized
// although to_string knows it.
std::optional<DocumentSnippetLanguage> snippet_language_from_name(std::string_view name) noexcept {
  for (auto language : {DocumentSnippetLanguage::curl, DocumentSnippetLanguage::java_script_fetch,
                        DocumentSnippetLanguage::php_curl, DocumentSnippetLanguage::python_requests,
                        DocumentSnippetLanguage::java_http_client}) {
    if (name == to_string(language)) return language;
  }
  return std::nullopt;
}

std::string DocumentSnippet::to_json_text() const {
  std::string out = "{\"language\":";
  json::append_json_string(out, to_string(language));
  out += ",\"code\":";
  json::append_json_string(out, code);
  out += "}";
  return out;
}

// The name is trimmed and lowercased first, so " Host " is excluded like "host". An empty name is
// excluded too, as are names that start with a colon, the form of HTTP/2 pseudo-headers such as
// ":path".
bool is_snippet_excluded_header(std::string_view name) {
  const std::string n = normalized_header(name);
  if (n.empty() || n.starts_with(":") || n.starts_with("x-vexlin-")) return true;
  for (auto h : kExcludedHeaders) {
    if (n == h) return true;
  }
  return false;
}

// Asked for headers taken from the document, both fields and examples. Session headers and the
// authorization argument come from the caller and do not pass through it.
bool is_snippet_sensitive_header(std::string_view name) { return credentials::is_credential_name(name); }

// Yields nothing for a field without a usable name or with an excluded or credential name. A
// missing example does not drop the header: it is returned with an empty value.
std::optional<HeaderPair> snippet_header_from_field(const boost::json::value& field) {
  const auto* name = string_member(field, "name");
  if (name == nullptr) return std::nullopt;
  const auto trimmed = trim_unicode_whitespace(*name);
  if (trimmed.empty() || is_snippet_excluded_header(trimmed) || is_snippet_sensitive_header(trimmed)) return std::nullopt;
  const auto* example = member(field, "example");
  return HeaderPair{std::string(trimmed), example != nullptr ? example_text(*example) : std::string()};
}

// A null pointer or a value that is no list gives no headers. Duplicate names stay in the result;
// build_snippet_request_for merges them.
std::vector<HeaderPair> collect_snippet_headers(const boost::json::value* header_fields) {
  std::vector<HeaderPair> out;
  const auto* list = header_fields == nullptr ? nullptr : header_fields->if_array();
  if (list == nullptr) return out;
  for (const auto& field : *list) {
    if (auto header = snippet_header_from_field(field)) out.push_back(std::move(*header));
  }
  return out;
}

CoreResult<SnippetRequest> build_snippet_request(const boost::json::value& document, std::string_view operation_id,
                                                 std::string_view base_url, const std::optional<std::string>& authorization,
                                                 const std::vector<RequestHeaderInput>& session_headers) {
  const boost::json::value* operation = nullptr;
  // Both ids are trimmed before the comparison, and the first operation that matches wins. The
  // pointer found leads into `document`, so nothing is copied.
  const std::string_view wanted = trim_unicode_whitespace(operation_id);
  if (const auto* operations = array_member(document, "operations")) {
    for (const auto& candidate : *operations) {
      const auto* id = string_member(candidate, "id");
      if (id != nullptr && trim_unicode_whitespace(*id) == wanted) {
        operation = &candidate;
        break;
      }
    }
  }
  if (operation == nullptr) return document_error("DOCUMENT_OPERATION_NOT_FOUND", "当前文档接口不存在");
  return build_snippet_request_for(*operation, base_url, authorization, session_headers);
}

// The steps depend on each other: the path must be filled in before the URL is parsed, the query
// joins the parsed URL, and the body is settled after the headers are merged because it decides
// about Content-Type.
CoreResult<SnippetRequest> build_snippet_request_for(const boost::json::value& operation_value, std::string_view base_url,
                                                     const std::optional<std::string>& authorization,
                                                     const std::vector<RequestHeaderInput>& session_headers) {
  const boost::json::value* operation = &operation_value;
  // The method is trimmed as the document model trims it.
  const std::string method = ascii_upper(export_method(string_or(*operation, "method", "GET")));
  if (method.empty()) return document_error("DOCUMENT_METHOD_INVALID", "当前接口 Method 不支持代码生成");

  std::string path(string_or(*operation, "path", "/"));
  if (const auto* fields = array_member(*operation, "path_fields")) {
    for (const auto& field : *fields) {
      const auto* name = string_member(field, "name");
      if (name == nullptr) continue;
      // The field name is used untrimmed, so it must match the text between the braces exactly.
      const std::string placeholder = "{" + std::string(*name) + "}";
      std::string value;
      if (const auto* example = member(field, "example")) value = example_text(*example);
      // Without an example the placeholder stands in for itself and is encoded like any value:
      // {id} becomes %7Bid%7D. Encoding also keeps a slash inside a value from splitting the path:
      // a/b becomes a%2Fb.
      if (value.empty()) value = placeholder;
      replace_all(path, placeholder, percent_encode_non_alphanumerics(value));
    }
  }

  auto base = net::whatwg::WhatwgUrl::parse(base_url);
  if (!base) return document_error("DOCUMENT_BASE_URL_INVALID", "代码生成目标地址无效");
  // A URL can parse and still be of no use here, for example with another scheme or without a
  // host.
  if ((base->scheme != "http" && base->scheme != "https") || !base->host || base->host->empty()) {
    return document_error("DOCUMENT_BASE_URL_INVALID", "代码生成只支持 HTTP 或 HTTPS 地址");
  }
  // Joined as text, since resolving "/users" as a relative reference would throw away the path of
  // the base. A base path "/v1/" and the path "/users" give "/v1/users": trailing slashes of the
  // base are removed and one is added only when the path does not start with it.
  std::string joined = base->serialize();
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (path.empty() || path[0] != '/') joined += "/";
  joined += path;
  auto url = net::whatwg::WhatwgUrl::parse(joined);
  if (!url) return document_error("DOCUMENT_REQUEST_URL_INVALID", "无法构造接口请求地址");
  // A present but empty query differs from none: it would leave a bare "?" in the URL, or make the
  // query appended below start with "&".
  if (url->query && url->query->empty()) url->query.reset();

  const boost::json::value* example_request = nullptr;
  // The example's recorded digits: its request is copied with a stand-in for each number they
  // name, which the body's writers write as those digits (number_texts.hpp).
  NumberTags number_tags(*operation);
  // Declared outside the block because `example_request` may point to it until the body is copied
  // out further down.
  boost::json::value tagged_request;
  if (const auto* examples = array_member(*operation, "examples"); examples != nullptr && !examples->empty()) {
    // Only the first example is used; when it has no request, the pointer stays null and the
    // operation's fields supply the query.
    example_request = member(examples->front(), "request");
    const auto* texts = object_member(examples->front(), kNumberTextsMember);
    if (example_request != nullptr && texts != nullptr && !texts->empty()) {
      // The numbers are tagged in a copy, as the operation is const. If no number was tagged, the
      // pointer stays on the stored request.
      tagged_request = *example_request;
      number_tags.tag_recorded(tagged_request, *texts, "/request");
      if (!number_tags.empty()) example_request = &tagged_request;
    }
  }

  std::vector<std::pair<std::string, std::string>> query;
  // The example's query replaces the one from the fields as a whole; the two are never mixed. One
  // entry with a name is enough to choose it, while a list of nameless entries falls back to the
  // fields.
  bool from_example = false;
  if (example_request != nullptr) {
    if (const auto* entries = array_member(*example_request, "query")) {
      for (const auto& entry : *entries) {
        const auto* name = string_member(entry, "name");
        if (name != nullptr && !is_blank(*name)) from_example = true;
      }
      if (from_example) {
        for (const auto& entry : *entries) {
          const auto* name = string_member(entry, "name");
          if (name == nullptr || is_blank(*name)) continue;
          const auto* value = member(entry, "value");
          // An entry without a value is still sent, as `name=`, because the example lists it.
          query.emplace_back(std::string(trim_unicode_whitespace(*name)), value != nullptr ? example_text(*value) : "");
        }
      }
    }
  }
  if (!from_example) {
    if (const auto* fields = array_member(*operation, "query_fields")) {
      for (const auto& field : *fields) {
        const auto* name = string_member(field, "name");
        const auto* example = member(field, "example");
        if (name == nullptr || is_blank(*name) || example == nullptr) continue;
        std::string text = example_text(*example);
        // Unlike an example entry, a field without example text is left out: it only describes a
        // parameter that may be sent.
        if (text.empty()) continue;
        query.emplace_back(std::string(trim_unicode_whitespace(*name)), std::move(text));
      }
    }
  }
  if (!query.empty()) {
    const std::string encoded = net::whatwg::serialize_form_urlencoded(query);
    // A query already in the base or path stays in front: "x=1" with the pair y, 2 becomes
    // "x=1&y=2".
    url->query = url->query ? *url->query + "&" + encoded : encoded;
  }

  // The order of collection is the order of precedence, since a later header replaces an earlier
  // one of the same name: operation fields, then the example, then the session, then the
  // authorization argument.
  std::vector<HeaderPair> collected = collect_snippet_headers(member(*operation, "header_fields"));
  if (example_request != nullptr) {
    if (const auto* headers = array_member(*example_request, "headers")) {
      for (const auto& entry : *headers) {
        const auto* name = string_member(entry, "name");
        if (name == nullptr || is_blank(*name) || is_snippet_excluded_header(*name) || is_snippet_sensitive_header(*name)) {
          continue;
        }
        const auto* value = member(entry, "value");
        collected.emplace_back(std::string(trim_unicode_whitespace(*name)), value != nullptr ? example_text(*value) : "");
      }
    }
  }
  for (const auto& header : session_headers) {
    if (is_blank(header.name) || is_snippet_excluded_header(header.name)) continue;
    collected.emplace_back(header.name, header.value);
  }
  if (authorization && !is_blank(*authorization)) {
    // Added last, so it wins over an Authorization header of the session.
    collected.emplace_back("Authorization", std::string(trim_unicode_whitespace(*authorization)));
  }
  std::vector<HeaderPair> headers;
  // Merges names without regard to case. The first occurrence fixes the position, the last one the
  // spelling and value: Accept: a, X: 1, accept: b becomes accept: b, X: 1. The entry is moved
  // only when it was not already copied over an existing one.
  for (auto& entry : collected) {
    bool replaced = false;
    for (auto& existing : headers) {
      if (ascii_iequals(existing.first, entry.first)) {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) headers.push_back(std::move(entry));
  }

  std::optional<boost::json::value> body;
  if (example_request != nullptr) {
    const auto* object = example_request->if_object();
    // An example request is either a wrapper or the body itself. Any of these three members makes
    // it a wrapper, so {"query": []} has no body, while {"name": "a"} is sent whole.
    if (object != nullptr && (object->contains("query") || object->contains("headers") || object->contains("body"))) {
      if (const auto* inner = object->if_contains("body")) body = body_of(*inner);
    } else {
      body = body_of(*example_request);
    }
  }
  auto is_content_type = [](const HeaderPair& h) { return ascii_iequals(h.first, "content-type"); };
  if (body) {
    bool present = false;
    for (const auto& h : headers) present = present || is_content_type(h);
    // Added only when no source named a Content-Type, so an explicit one is never overridden or
    // doubled.
    if (!present) headers.emplace_back("Content-Type", std::string(string_or(*operation, "content_type", "application/json")));
  } else {
    // Without a body there is nothing for the header to describe, so it is dropped wherever it
    // came from, the session included.
    std::erase_if(headers, is_content_type);
  }

  SnippetRequest request;
  request.method = method;
  request.url = url->serialize();
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.number_texts = number_tags.writer_texts();
  return request;
}

CoreResult<DocumentSnippet> generate_code_snippet(const boost::json::value& document, std::string_view operation_id,
                                                  std::string_view base_url, DocumentSnippetLanguage language,
                                                  const std::optional<std::string>& authorization,
                                                  const std::vector<RequestHeaderInput>& session_headers) {
  // Only this step can fail; rendering a finished request yields plain text.
  VURU_TRY(request, build_snippet_request(document, operation_id, base_url, authorization, session_headers));
  return DocumentSnippet{language, render_snippet(language, request)};
}

std::string render_snippet(DocumentSnippetLanguage language, const SnippetRequest& request) {
  switch (language) {
    case DocumentSnippetLanguage::curl: return render_curl(request);
    case DocumentSnippetLanguage::java_script_fetch: return render_java_script_fetch(request);
    case DocumentSnippetLanguage::php_curl: return render_php_curl(request);
    case DocumentSnippetLanguage::python_requests: return render_python_requests(request);
    case DocumentSnippetLanguage::java_http_client: return render_java_http_client(request);
  }
  // Reached only by a value outside the enumeration, which gives empty code here although
  // to_string names it "curl".
  return std::string();
}

std::string shell_single_quoted(std::string_view text) { return posix_single_quoted(text); }

// A string body is sent as its own characters, without JSON quotes; any other value becomes pretty
// JSON. The scalar writer is passed only when there are recorded digits to restore; null and an
// empty object both mean none.
std::string snippet_body_text(const boost::json::value& body, const boost::json::object* number_texts) {
  if (const auto* text = body.if_string()) return std::string(*text);
  if (number_texts == nullptr || number_texts->empty()) return json::pretty_text(body);
  return json::pretty_text(body, [number_texts](std::string& out, const boost::json::value& scalar) {
    write_with_number_texts(out, scalar, number_texts);
  });
}

std::string render_curl(const SnippetRequest& request) {
  // Not const, unlike in the other renderers: the body can add a note of its own below.
  WritableHeaders written = writable_headers(request.headers, true);
  // Each inner list is one option with its argument. The method is always given, because curl
  // would otherwise derive it from the presence of a body.
  std::vector<std::vector<std::string>> options = {{"--request", request.method}, {"--url", request.url}};
  for (const auto& [name, value] : written.headers) options.push_back({"--header", curl_header_line(name, value)});
  if (request.body) {
    std::string body = snippet_body_text(*request.body, &request.number_texts);
    // `--data-raw` sends a leading "@" as text, where `--data` would read a file. A body the shell
    // cannot hold is replaced by a note, and the command is still written without it.
    if (is_shell_text(body)) options.push_back({"--data-raw", std::move(body)});
    else written.notes.emplace_back(kBodyNotShellText);
  }
  return comment_lines(written.notes, "#") + posix_shell_command("curl", options);
}

std::string render_java_script_fetch(const SnippetRequest& request) {
  const WritableHeaders written = writable_headers(request.headers, false);
  std::string out = comment_lines(written.notes, "//");
  out += "const response = await fetch(" + json_string_literal(request.url) + ", {\n";
  out += "  method: " + json_string_literal(request.method) + ",\n";
  out += "  headers: {\n";
  out += json_header_lines(written.headers) + "\n";
  out += "  },";
  // A JSON body goes out as its stored text: as an object literal, JavaScript would read each
  // number as a double (12345678901234567890 and -0 would change).
  if (request.body) {
    // The body is encoded twice on purpose: first to JSON text, then to a string literal holding
    // that text, so its quotes and line breaks appear escaped in the code.
    out += "\n  body: " + json_string_literal(snippet_body_text(*request.body, &request.number_texts)) + ",";
  }
  out += "\n});\n\nconst data = await response.json();\nconsole.log(data);";
  return out;
}

std::string render_php_curl(const SnippetRequest& request) {
  const WritableHeaders written = writable_headers(request.headers, false);
  std::vector<std::string> options;
  options.push_back("    CURLOPT_URL => " + php_single_quoted(request.url) + ",");
  // Makes curl_exec return the response instead of printing it; the `=== false` test and the final
  // echo in the generated code rely on that.
  options.push_back("    CURLOPT_RETURNTRANSFER => true,");
  // CURLOPT_POSTFIELDS alone would turn the request into a POST, so the method is set explicitly.
  options.push_back("    CURLOPT_CUSTOMREQUEST => " + php_single_quoted(request.method) + ",");
  if (!written.headers.empty()) {
    options.push_back("    CURLOPT_HTTPHEADER => [\n" + php_header_lines(written.headers) + "\n    ],");
  }
  if (request.body) {
    const std::string body = snippet_body_text(*request.body, &request.number_texts);
    // Passed as a string, which PHP sends unchanged; an array would be sent as form data.
    options.push_back("    CURLOPT_POSTFIELDS => " + php_single_quoted(body) + ",");
  }
  // The comments go after the opening tag: before it they would be output, not code.
  std::string out = "<?php\n\n";
  // The extra LF sets the notes apart from the code and is written only when there are notes.
  if (!written.notes.empty()) out += comment_lines(written.notes, "//") + "\n";
  out += "$curl = curl_init();\n\ncurl_setopt_array($curl, [\n";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i != 0) out += "\n";
    out += options[i];
  }
  out +=
      "\n]);\n\n$response = curl_exec($curl);\n\nif ($response === false) {\n"
      "    throw new RuntimeException(curl_error($curl));\n}\n\ncurl_close($curl);\necho $response;\n";
  return out;
}

std::string render_python_requests(const SnippetRequest& request) {
  const WritableHeaders written = writable_headers(request.headers, false);
  std::string out = comment_lines(written.notes, "#") + "import requests\n\nresponse = requests.request(\n";
  out += "    method=" + json_string_literal(request.method) + ",\n";
  out += "    url=" + json_string_literal(request.url) + ",\n";
  out += "    headers={\n";
  out += json_header_lines(written.headers) + "\n";
  out += "    }";
  if (request.body) {
    // A text body goes to `data`, which sends the given bytes; other values go to `json`, where
    // requests does the encoding. {"a": true} is therefore written with True.
    if (const auto* text = request.body->if_string()) {
      // A str would go out in Latin-1 (and fail on anything beyond it): the body is sent as UTF-8.
      out += ",\n    data=" + json_string_literal(*text) + ".encode(\"utf-8\")";
    } else {
      // Python literals: JSON's true, false and null would be unknown names.
      const auto* number_texts = &request.number_texts;
      // Captures only the pointer to the request's texts, which outlive the call to pretty_text
      // below.
      const auto write_scalar = [number_texts](std::string& python, const boost::json::value& scalar) {
        write_python_scalar(python, scalar, number_texts);
      };
      out += ",\n    json=" + json::pretty_text(*request.body, write_scalar);
    }
  }
  out += "\n)\n\nresponse.raise_for_status()\nprint(response.json())\n";
  return out;
}

std::string render_java_http_client(const SnippetRequest& request) {
  const WritableHeaders written = writable_headers(request.headers, false);
  std::string out = comment_lines(written.notes, "//");
  out +=
      "import java.net.URI;\nimport java.net.http.HttpClient;\nimport java.net.http.HttpRequest;\n"
      "import java.net.http.HttpResponse;\n\nHttpClient client = HttpClient.newHttpClient();\n\n"
      "HttpRequest request = HttpRequest.newBuilder()\n";
  out += "        .uri(URI.create(" + json_string_literal(request.url) + "))" + java_header_calls(written.headers) + "\n";
  // The builder's `method` takes a publisher in every case, so a request without a body needs
  // noBody() instead of a missing argument.
  const std::string publisher =
      request.body ? "HttpRequest.BodyPublishers.ofString(" +
                         json_string_literal(snippet_body_text(*request.body, &request.number_texts)) + ")"
                   : std::string("HttpRequest.BodyPublishers.noBody()");
  out += "        .method(" + json_string_literal(request.method) + ", " + publisher + ")\n";
  out +=
      "        .build();\n\nHttpResponse<String> response = client.send(\n        request,\n"
      "        HttpResponse.BodyHandlers.ofString()\n);\n\nSystem.out.println(response.body());";
  return out;
}

}  // namespace vuru::core::document_exchange
