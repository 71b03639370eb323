#include "core/document_exchange/portal_page.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "base/utf8.hpp"
#include "core/common/base64.hpp"
#include "core/common/credential_names.hpp"
#include "core/common/text.hpp"
#include "core/document_exchange/examples.hpp"
#include "core/document_exchange/portal_assets.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/credential_members.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kLogTarget = "vexlin_vuru_core::document_exchange";
// Under the reserved .invalid domain: a generated URL can never reach a real host.
constexpr std::string_view kPlaceholderBase = "https://portal-origin.vexlin.invalid";

// The members of any schema, and of a field, that hold data rather than schemas; all of them are
// hidden under a credential-like name.
constexpr std::string_view kSchemaDataMembers[] = {"default", "example", "examples", "enum", "const"};
// The member an example's query or header entry holds its value in.
constexpr std::string_view kEntryValueMembers[] = {"value"};

bool is_one_of(std::string_view key, std::span<const std::string_view> keys) {
  return std::ranges::find(keys, key) != keys.end();
}

bool holds_any_of(const boost::json::object& object, std::span<const std::string_view> keys) {
  return std::ranges::any_of(keys, [&](std::string_view key) { return object.contains(key); });
}

// Replaces the `keys` members an object holds: `examples` keeps one entry per example and `enum`
// becomes a list of one, so each stays the kind of value its keyword takes.
void redact_members(boost::json::object& object, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    auto* value = object.if_contains(key);
    if (value == nullptr) continue;
    if (key == "examples" && value->is_array()) {
      for (auto& example : value->get_array()) example = kRedactedValue;
    } else if (key == "enum") {
      *value = boost::json::array{boost::json::value(kRedactedValue)};
    } else {
      *value = kRedactedValue;
    }
  }
}

// Whether an entry of a list is hidden: a credential name and one of the `hidden` members.
bool is_redacted_entry(const boost::json::value& entry, std::span<const std::string_view> hidden) {
  const auto* object = entry.if_object();
  if (object == nullptr) return false;
  const auto* name = object->if_contains("name");
  return name != nullptr && name->is_string() && is_credential_name(name->get_string()) && holds_any_of(*object, hidden);
}

// Calls `visit(list, hidden)` for each list of an operation whose sensitive entries are hidden:
// the field lists (their examples, defaults, enums and constants) and the query and header entries
// of its examples (their values).
template <class Value, class Visit>
void for_each_redacted_list(Value& operation, Visit&& visit) {
  auto* object = operation.if_object();
  if (object == nullptr) return;
  for (std::string_view key : {"path_fields", "query_fields", "header_fields", "body_fields", "response_fields"}) {
    visit(object->if_contains(key), std::span<const std::string_view>(kSchemaDataMembers));
  }
  auto* examples = object->if_contains("examples");
  if (examples == nullptr || !examples->is_array()) return;
  for (auto& example : examples->get_array()) {
    for (std::string_view side : {"request", "response"}) {
      auto* part = example.is_object() ? example.get_object().if_contains(side) : nullptr;
      if (part == nullptr || !part->is_object()) continue;
      visit(part->get_object().if_contains("query"), std::span<const std::string_view>(kEntryValueMembers));
      visit(part->get_object().if_contains("headers"), std::span<const std::string_view>(kEntryValueMembers));
    }
  }
}

// Calls `visit(value)` for each value of an operation that holds example data and may hold
// credential-named members at any depth: each field's example, and each side of each example
// (a snapshot with its body, or the body alone).
template <class Value, class Visit>
void for_each_example_value(Value& operation, Visit&& visit) {
  auto* object = operation.if_object();
  if (object == nullptr) return;
  for (std::string_view key : {"path_fields", "query_fields", "header_fields", "body_fields", "response_fields"}) {
    auto* fields = object->if_contains(key);
    if (fields == nullptr || !fields->is_array()) continue;
    for (auto& field : fields->get_array()) {
      auto* example = field.is_object() ? field.get_object().if_contains("example") : nullptr;
      if (example != nullptr) visit(*example);
    }
  }
  auto* examples = object->if_contains("examples");
  if (examples == nullptr || !examples->is_array()) return;
  for (auto& example : examples->get_array()) {
    for (std::string_view side : {"request", "response"}) {
      auto* part = example.is_object() ? example.get_object().if_contains(side) : nullptr;
      if (part != nullptr) visit(*part);
    }
  }
}

// The members whose values map names of the document's choosing to schemas.
constexpr std::string_view kSchemaMaps[] = {"properties", "patternProperties", "$defs", "definitions", "dependentSchemas"};

void redact_data_members(boost::json::object& property) { redact_members(property, kSchemaDataMembers); }

// Walks a JSON Schema. Calls `sensitive(property)` for each property schema with a credential-like
// name and data members (the page shows them as "<redacted>"), and `data(value)` for
// each data member (examples, defaults, enums, constants) of every schema inside, which may hold
// objects with credential-named members. Data members are not walked as schemas, and the names in
// a map of schemas are never taken for keywords.
template <class Value, class Sensitive, class Data>
void walk_schema(Value& schema, Sensitive&& sensitive, Data&& data) {
  std::vector<Value*> pending{&schema};
  while (!pending.empty()) {
    Value* node = pending.back();
    pending.pop_back();
    if (auto* list = node->if_array()) {
      for (auto& element : *list) pending.push_back(&element);
      continue;
    }
    auto* object = node->if_object();
    if (object == nullptr) continue;
    for (auto& m : *object) {
      const std::string_view key = m.key();
      if (is_one_of(key, kSchemaDataMembers)) {
        data(m.value());
        continue;
      }
      auto* map = is_one_of(key, kSchemaMaps) ? m.value().if_object() : nullptr;
      if (map == nullptr) {
        pending.push_back(&m.value());
        continue;
      }
      for (auto& entry : *map) {
        auto* property = key == "properties" ? entry.value().if_object() : nullptr;
        if (property != nullptr && is_credential_name(entry.key()) && holds_any_of(*property, kSchemaDataMembers)) {
          sensitive(*property);
        }
        pending.push_back(&entry.value());
      }
    }
  }
}

// The schemas of an operation: its request and response schema.
template <class Value, class Visit>
void for_each_operation_schema(Value& operation, Visit&& visit) {
  auto* object = operation.if_object();
  if (object == nullptr) return;
  for (std::string_view key : {"request_schema", "response_schema"}) {
    if (auto* schema = object->if_contains(key)) visit(*schema);
  }
}

void redact_data(boost::json::value& value) { json::redact_credential_members(value, kRedactedValue); }

void redact_schema(boost::json::value& schema) { walk_schema(schema, redact_data_members, redact_data); }

bool schema_needs_redaction(const boost::json::value& schema) {
  bool found = false;
  walk_schema(
      schema, [&](const boost::json::object&) { found = true; },
      [&](const boost::json::value& value) { found = found || json::holds_credential_members(value); });
  return found;
}

void redact_operation(boost::json::value& operation) {
  for_each_redacted_list(operation, [](boost::json::value* entries, std::span<const std::string_view> hidden) {
    auto* list = entries == nullptr ? nullptr : entries->if_array();
    if (list == nullptr) return;
    for (auto& entry : *list) {
      if (is_redacted_entry(entry, hidden)) redact_members(entry.get_object(), hidden);
    }
  });
  for_each_example_value(operation, redact_data);
  for_each_operation_schema(operation, redact_schema);
}

bool needs_redaction(const boost::json::value& operation) {
  bool found = false;
  for_each_redacted_list(operation, [&](const boost::json::value* entries, std::span<const std::string_view> hidden) {
    const auto* list = entries == nullptr ? nullptr : entries->if_array();
    if (list == nullptr || found) return;
    found = std::ranges::any_of(*list, [&](const boost::json::value& entry) { return is_redacted_entry(entry, hidden); });
  });
  for_each_example_value(operation, [&](const boost::json::value& value) {
    found = found || json::holds_credential_members(value);
  });
  for_each_operation_schema(operation, [&](const boost::json::value& schema) {
    found = found || schema_needs_redaction(schema);
  });
  return found;
}

// A data model's schema lives in its `schema` member.
void redact_model(boost::json::value& model) {
  if (auto* object = model.if_object(); object != nullptr) {
    if (auto* schema = object->if_contains("schema")) redact_schema(*schema);
  }
}

bool model_needs_redaction(const boost::json::value& model) {
  const auto* schema = member(model, "schema");
  return schema != nullptr && schema_needs_redaction(*schema);
}

// `list` as shown: the entries that need it replaced by redacted copies kept in `copies`.
template <class NeedsRedaction, class Redact>
std::vector<const boost::json::value*> shown_entries(const boost::json::array& list, std::deque<boost::json::value>& copies,
                                                     NeedsRedaction&& needs, Redact&& redact) {
  std::vector<const boost::json::value*> shown;
  shown.reserve(list.size());
  for (const auto& entry : list) {
    if (needs(entry)) {
      redact(copies.emplace_back(entry));
      shown.push_back(&copies.back());
    } else {
      shown.push_back(&entry);
    }
  }
  return shown;
}

void replace_all_text(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string trimmed_or(std::string_view text, std::string_view fallback) {
  const auto trimmed = trim_unicode_whitespace(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// Safe inside a script element: no "<", ">" or "&", and no line separators that end a JS line.
std::string script_safe(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '&') {
      out += "\\u0026";
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The data script in script-safe pieces of about a mebibyte, cut between values, so that no
// buffer has to grow to the size of the page.
class ScriptPieces {
 public:
  std::string& buffer() noexcept { return open_; }
  void flush_if_large() {
    if (open_.size() >= kPieceBytes) flush();
  }
  void flush() {
    if (open_.empty()) return;
    pieces_.push_back(script_safe(open_));
    size_ += pieces_.back().size();
    open_.clear();
  }
  std::size_t size() const noexcept { return size_; }
  void append_to(std::string& out) const {
    for (const auto& piece : pieces_) out += piece;
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  std::string open_;
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

constexpr std::string_view kBodyShell =
    "<div class=\"portal-shell\">\n"
    "<aside class=\"portal-sidebar\" id=\"portal-sidebar\">\n"
    "<div class=\"portal-project\">\n"
    "<a class=\"portal-brand\" href=\"#/home\" aria-label=\"返回项目文档首页\"><span class=\"portal-brand-mark\" "
    "aria-hidden=\"true\">@MARK@</span><span id=\"sidebar-product-name\">Vexlin Vuru</span></a>\n"
    "<h1 id=\"sidebar-project-name\">项目名称</h1>\n"
    "<div class=\"portal-document-title\" id=\"sidebar-document-title\">API 文档</div>\n"
    "<div class=\"portal-version\" id=\"sidebar-version\">正式发布版本</div>\n"
    "</div>\n"
    "<div class=\"portal-search\">\n"
    "<label class=\"visually-hidden\" for=\"portal-search-input\">搜索接口和数据模型</label>\n"
    "<input id=\"portal-search-input\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
    "placeholder=\"搜索接口、Path、参数或模型\">\n"
    "</div>\n"
    "<nav class=\"portal-navigation\" aria-label=\"文档目录\">\n"
    "<a class=\"portal-navigation-home\" href=\"#/home\" data-route-kind=\"home\"><span aria-hidden=\"true\">⌂</span>"
    "<span>项目首页</span></a>\n"
    "<div id=\"portal-operation-navigation\"></div>\n"
    "<div id=\"portal-schema-navigation\"></div>\n"
    "</nav>\n"
    "<div class=\"portal-sidebar-footer\"><a id=\"portal-download-link\" class=\"portal-download-link\" href=\"#\" "
    "target=\"_blank\" rel=\"noopener noreferrer\">获取桌面版</a></div>\n"
    "</aside>\n"
    "<div class=\"portal-content-shell\">\n"
    "<header class=\"portal-mobile-header\"><button id=\"portal-navigation-toggle\" class=\"portal-icon-button\" "
    "type=\"button\" aria-controls=\"portal-sidebar\" aria-expanded=\"false\"><span aria-hidden=\"true\">☰</span>"
    "<span class=\"visually-hidden\">打开文档目录</span></button><div class=\"portal-mobile-context\"><strong "
    "id=\"mobile-project-name\">项目 API 文档</strong><span id=\"mobile-version\">正式发布版本</span></div></header>\n"
    "<main class=\"portal-main\" id=\"portal-main\" tabindex=\"-1\"></main>\n"
    "</div>\n"
    "</div>\n"
    "<div id=\"portal-toast\" class=\"portal-toast\" role=\"status\" aria-live=\"polite\" aria-atomic=\"true\"></div>\n";

// The first character of a text: the well-formed character it starts with, U+FFFD when it starts
// with none, nothing when it is empty.
std::string_view first_character(std::string_view text) {
  if (text.empty()) return text;
  const auto character = decode_utf8_character(text);
  return character ? text.substr(0, character->length) : kUtf8ReplacementCharacter;
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string csp_hash(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

CoreResult<std::vector<DocumentSnippet>> generate_portal_snippets(const boost::json::value& document,
                                                                  std::string_view operation_id) {
  const std::string_view wanted = trim_unicode_whitespace(operation_id);
  if (const auto* operations = array_member(document, "operations")) {
    for (const auto& operation : *operations) {
      const auto* id = string_member(operation, "id");
      if (id != nullptr && trim_unicode_whitespace(*id) == wanted) return portal_snippets_for(operation);
    }
  }
  return document_error("DOCUMENT_OPERATION_NOT_FOUND", "当前文档接口不存在");
}

CoreResult<std::vector<DocumentSnippet>> portal_snippets_for(const boost::json::value& operation) {
  // One request for the five languages; only the rendering differs.
  VURU_TRY(request, build_snippet_request_for(operation, kPlaceholderBase, std::nullopt, {}));
  std::vector<DocumentSnippet> out;
  for (auto language : {DocumentSnippetLanguage::curl, DocumentSnippetLanguage::java_script_fetch,
                        DocumentSnippetLanguage::php_curl, DocumentSnippetLanguage::python_requests,
                        DocumentSnippetLanguage::java_http_client}) {
    DocumentSnippet snippet{language, render_snippet(language, request)};
    replace_all_text(snippet.code, kPlaceholderBase, kPortalOriginToken);
    out.push_back(std::move(snippet));
  }
  return out;
}

boost::json::array redact_portal_operations(const boost::json::array& operations) {
  boost::json::array copy = operations;
  for (auto& operation : copy) redact_operation(operation);
  return copy;
}

boost::json::value portal_visible_workspace(boost::json::value workspace) {
  auto* root = workspace.if_object();
  if (root == nullptr) return workspace;
  if (auto* operations = root->if_contains("operations"); operations != nullptr && operations->is_array()) {
    for (auto& operation : operations->get_array()) redact_operation(operation);
  }
  if (auto* models = root->if_contains("schemas"); models != nullptr && models->is_array()) {
    for (auto& model : models->get_array()) redact_model(model);
  }
  return workspace;
}

CoreResult<PortalPage> build_portal_page(const boost::json::value& document, const PortalPageInfo& info) {
  const std::string project_name = trimmed_or(info.project_name, "项目");
  const std::string version_label = trimmed_or(info.version_label, "正式发布版本");
  const std::string product_name = trimmed_or(info.product_name, "Vexlin Vuru");
  const std::string document_title = trimmed_or(string_or(document, "title", ""), "API 文档");
  const std::string description(trim_unicode_whitespace(string_or(document, "description", "")));

  static const boost::json::array kNoItems;
  auto list_or_empty = [&](std::string_view key) -> const boost::json::array& {
    const auto* list = array_member(document, key);
    return list != nullptr ? *list : kNoItems;
  };
  // Only operations and models with something to hide are copied; the rest are shown as stored.
  std::deque<boost::json::value> redacted;
  const auto operations = shown_entries(list_or_empty("operations"), redacted, needs_redaction, redact_operation);
  const auto models = shown_entries(list_or_empty("schemas"), redacted, model_needs_redaction, redact_model);

  // Snippets come from the redacted operations, keyed by the trimmed id. An operation whose
  // snippets cannot be made is shown without them.
  std::map<std::string, boost::json::array> snippets;
  std::set<std::string> seen;
  for (const auto* operation : operations) {
    const auto* id = string_member(*operation, "id");
    if (id == nullptr || is_blank(*id)) continue;
    const std::string key(trim_unicode_whitespace(*id));
    // The first operation with a trimmed id is the one the page shows for it.
    if (!seen.insert(key).second) continue;
    auto generated = portal_snippets_for(*operation);
    if (!generated) {
      log::warn(kLogTarget, "文档门户接口代码示例生成失败", {{"operation_id", key}, {"error", generated.error().display()}});
      continue;
    }
    boost::json::array list;
    for (const auto& snippet : *generated) {
      boost::json::object entry;
      entry["language"] = to_string(snippet.language);
      entry["code"] = snippet.code;
      list.push_back(std::move(entry));
    }
    snippets[key] = std::move(list);
  }

  ScriptPieces pieces;
  std::string& data = pieces.buffer();
  data = "window.__VEXLIN_PORTAL__={\"portal_schema_version\":2,\"project\":{\"name\":";
  json::append_json_string(data, project_name);
  data += ",\"document_title\":";
  json::append_json_string(data, document_title);
  data += ",\"description\":";
  json::append_json_string(data, description);
  data += ",\"version\":";
  json::append_json_string(data, version_label);
  data += "},\"product\":{\"name\":";
  json::append_json_string(data, product_name);
  data += ",\"download_url\":";
  json::append_json_string(data, info.download_url);
  data += "},\"origin_placeholder\":";
  json::append_json_string(data, kPortalOriginToken);
  data += ",\"groups\":";
  json::Writer(data).any(list_or_empty("groups"));
  data += ",\"operations\":[";
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (i != 0) data += ",";
    json::Writer(data).any(*operations[i]);
    pieces.flush_if_large();
  }
  data += "],\"schemas\":[";
  bool first = true;
  for (const auto* model : models) {
    if (!first) data += ",";
    first = false;
    json::Writer(data).any(*model);
    pieces.flush_if_large();
  }
  data += "],\"snippets\":{";
  first = true;
  for (const auto& [id, list] : snippets) {
    if (!first) data += ",";
    first = false;
    json::append_json_string(data, id);
    data += ":";
    json::Writer(data).any(list);
    pieces.flush_if_large();
  }
  data += "}};";
  pieces.flush();

  const std::string_view script = portal_page_script();
  const std::string_view style = portal_page_stylesheet();
  PortalPage page;
  std::string shell(kBodyShell);
  replace_all_text(shell, "@MARK@", html_escape(first_character(product_name)));
  std::string& html = page.html;
  html.reserve(pieces.size() + script.size() + style.size() + shell.size() + 1024);
  html += "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1,viewport-fit=cover\">\n";
  html += "<meta name=\"color-scheme\" content=\"dark\">\n<title>";
  html += html_escape(project_name);
  if (document_title != project_name) {
    html += " · ";
    html += html_escape(document_title);
  }
  html += "</title>\n<style>";
  html += style;
  html += "</style>\n</head>\n<body>\n";
  html += shell;
  html += "<script>";
  const std::size_t data_start = html.size();
  pieces.append_to(html);
  const std::string_view data_script = std::string_view(html).substr(data_start);
  page.content_security_policy = "default-src 'none'; script-src 'sha256-" + csp_hash(data_script) + "' 'sha256-" +
                                 csp_hash(script) + "'; style-src 'sha256-" + csp_hash(style) +
                                 "'; img-src data:; connect-src 'none'; object-src 'none'; media-src 'none'; "
                                 "frame-src 'none'; worker-src 'none'; manifest-src 'none'; base-uri 'none'; "
                                 "frame-ancestors 'none'; form-action 'none'";
  html += "</script>\n<script>";
  html += script;
  html += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace vuru::core::document_exchange
