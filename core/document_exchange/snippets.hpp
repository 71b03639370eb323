#pragma once
// Request code snippets: one operation of a document workspace and a base URL as a normalised
// request (method, absolute URL, ordered headers, optional JSON body) rendered by the template
// of one of five client languages. Reads the document only; no network access.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

enum class DocumentSnippetLanguage { curl, java_script_fetch, php_curl, python_requests, java_http_client };
std::string_view to_string(DocumentSnippetLanguage language) noexcept;
std::optional<DocumentSnippetLanguage> snippet_language_from_name(std::string_view name) noexcept;

struct DocumentSnippet {
  DocumentSnippetLanguage language = DocumentSnippetLanguage::curl;
  std::string code;
  std::string to_json_text() const;
};

struct RequestHeaderInput {
  std::string name;
  std::string value;
};

using HeaderPair = std::pair<std::string, std::string>;

struct SnippetRequest {
  std::string method;
  std::string url;
  std::vector<HeaderPair> headers;
  std::optional<boost::json::value> body;
  // The texts of the body's integers beyond 64 bits, sent as the source wrote them: the body holds
  // a stand-in for each (number_texts.hpp), named here by its JSON text.
  boost::json::object number_texts;
};

// The header lists of generated requests. Excluded: the name trimmed and ASCII lower-cased is a
// hop-by-hop, forwarding or service header. Sensitive: it names a credential
// (core/credentials/names.hpp), and no example value of it is taken from the document.
bool is_snippet_excluded_header(std::string_view name);
bool is_snippet_sensitive_header(std::string_view name);
std::optional<HeaderPair> snippet_header_from_field(const boost::json::value& field);
std::vector<HeaderPair> collect_snippet_headers(const boost::json::value* header_fields);

// Operation ids are compared after trimming white space (stored ids keep their blanks).
CoreResult<SnippetRequest> build_snippet_request(const boost::json::value& document, std::string_view operation_id,
                                                 std::string_view base_url, const std::optional<std::string>& authorization,
                                                 const std::vector<RequestHeaderInput>& session_headers);
// The same for an operation already found.
CoreResult<SnippetRequest> build_snippet_request_for(const boost::json::value& operation, std::string_view base_url,
                                                     const std::optional<std::string>& authorization,
                                                     const std::vector<RequestHeaderInput>& session_headers);
CoreResult<DocumentSnippet> generate_code_snippet(const boost::json::value& document, std::string_view operation_id,
                                                  std::string_view base_url, DocumentSnippetLanguage language,
                                                  const std::optional<std::string>& authorization,
                                                  const std::vector<RequestHeaderInput>& session_headers);

std::string render_snippet(DocumentSnippetLanguage language, const SnippetRequest& request);
std::string render_curl(const SnippetRequest& request);
std::string render_java_script_fetch(const SnippetRequest& request);
std::string render_php_curl(const SnippetRequest& request);
std::string render_python_requests(const SnippetRequest& request);
std::string render_java_http_client(const SnippetRequest& request);

std::string shell_single_quoted(std::string_view text);
// A text body as it stands, any other as pretty JSON; a double `number_texts` (or null) names
// with its recorded text.
std::string snippet_body_text(const boost::json::value& body, const boost::json::object* number_texts = nullptr);

}  // namespace vuru::core::document_exchange
