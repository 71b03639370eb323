/*
 * Builds the portal page for a document workspace, with its security policy, code snippets and
 * redacted workspace copies. build_portal_page first settles which operations and models are
 * shown, as pointers either to stored entries or to redacted copies. It then makes snippets from
 * those shown operations, writes everything as one data script in pieces, and joins shell,
 * stylesheet and scripts into the HTML. Redaction has to come before snippets and serialization,
 * since both read the values as they then stand. The policy hashes are taken over the exact bytes
 * placed inside the inline elements.
 */
#include "core/document_exchange/portal_page.hpp"

#include <openssl/sha.h>

#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "base/utf8.hpp"
#include "core/common/base64.hpp"
#include "core/common/markup.hpp"
#include "core/common/text.hpp"
#include "core/document_exchange/number_texts.hpp"
#include "core/document_exchange/portal_assets.hpp"
#include "core/document_exchange/portal_redaction.hpp"
#include "core/document_exchange/values.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kLogTarget = "vexlin_vuru_core::document_exchange";
// Under the reserved .invalid domain: a generated URL can never reach a real host.
constexpr std::string_view kPlaceholderBase = "https://portal-origin.vexlin.invalid";

// `list` as shown: the entries that need it replaced by redacted copies kept in `copies`.
// Both are called with the entry and its index.
template <class NeedsRedaction, class Redact>
std::vector<const boost::json::value*> shown_entries(const boost::json::array& list, std::deque<boost::json::value>& copies,
                                                     NeedsRedaction&& needs, Redact&& redact) {
  // The returned pointers refer into `list` or `copies`, so both must outlive the result. `copies`
  // is a deque because emplace_back on it leaves references to earlier elements valid; a vector
  // could move them when it grows. This also lets operations and models share one container across
  // two calls.
  std::vector<const boost::json::value*> shown;
  shown.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& entry = list[i];
    if (needs(entry, i)) {
      // The entry is copied first and redacted in the copy, so the caller's document stays
      // unchanged.
      redact(copies.emplace_back(entry), i);
      shown.push_back(&copies.back());
    } else {
      shown.push_back(&entry);
    }
  }
  return shown;
}

// The largest integer a JavaScript number holds exactly, and those beyond it only approximately.
constexpr std::uint64_t kMaxExactScriptInteger = (std::uint64_t{1} << 53);

// Writes `value` as the page's data: as JSON, but for a number that a JavaScript number would not
// show as written (an integer beyond 2^53 in magnitude, -0, a double whose source's digits are
// recorded in `number_texts`), which goes as {"$vexlin.number": "<its text>"} for the page's views
// to show as that text; the record itself is left out. `texts` is the record of the nearest
// object around that has one, or null, and `pointer` the value's place within that object.
void write_page_value(json::Writer& out, const boost::json::value& value, const boost::json::object* texts,
                      std::string& pointer) {
  const auto number = [&out](std::string_view text) {
    out.begin_object();
    out.key(kPortalNumberKey);
    out.string(text);
    out.end_object();
  };
  switch (value.kind()) {
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      // A record found here replaces the outer one for everything below, and pointers start again
      // from empty. If an operation and its first example both have records, a number in that
      // example is looked up as "/request/...", not "/examples/0/request/...".
      std::string own_pointer;
      std::string* at = &pointer;
      if (const auto* own = object.if_contains(kNumberTextsMember); own != nullptr && own->is_object()) {
        texts = &own->get_object();
        at = &own_pointer;
      }
      out.begin_object();
      for (const auto& m : object) {
        // The record has served its numbers; the page has no use for it.
        if (m.key() == kNumberTextsMember && m.value().if_object() == texts) continue;
        out.key(m.key());
        // One string serves the whole recursion: a token is appended for the member and cut off
        // again by the resize, so each sibling starts from the same prefix.
        const std::size_t length = at->size();
        // Without a record in force no pointer is kept up, as nothing would be looked up. A record
        // met further down starts its own pointer, so the gap does no harm.
        if (texts != nullptr) append_pointer_token(*at, m.key());
        write_page_value(out, m.value(), texts, *at);
        at->resize(length);
      }
      out.end_object();
      return;
    }
    case boost::json::kind::array: {
      out.begin_array();
      const auto& array = value.get_array();
      for (std::size_t i = 0; i < array.size(); ++i) {
        const std::size_t length = pointer.size();
        if (texts != nullptr) pointer += "/" + std::to_string(i);
        write_page_value(out, array[i], texts, pointer);
        pointer.resize(length);
      }
      out.end_array();
      return;
    }
    case boost::json::kind::int64: {
      const std::int64_t n = value.get_int64();
      // Negating in unsigned arithmetic avoids the signed overflow that -n has for the smallest
      // int64. For -2^63 the subtraction wraps to 2^63, the right magnitude; for -5 it gives 5.
      const std::uint64_t magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
      // 9007199254740992 (2^53) still goes out as a plain number, while 9007199254740993 goes out
      // as text, because a JavaScript number would round it to its neighbour.
      if (magnitude > kMaxExactScriptInteger) return number(std::to_string(n));
      break;
    }
    case boost::json::kind::uint64:
      if (value.get_uint64() > kMaxExactScriptInteger) return number(std::to_string(value.get_uint64()));
      break;
    case boost::json::kind::double_: {
      const double d = value.get_double();
      // -0.0 compares equal to 0, so only the sign bit tells the two apart. JavaScript turns
      // negative zero into the string "0", which would lose the sign.
      if (d == 0 && std::signbit(d)) return number("-0");
      if (texts != nullptr) {
        // The pointer is relative to the object holding `texts`. When no digits come back, the
        // double is written as an ordinary JSON number below.
        if (const auto digits = recorded_digits(*texts, pointer, d)) return number(*digits);
      }
      break;
    }
    default: break;
  }
  out.any(value);
}

// Entry point for one whole operation or model: no record is in force yet and the pointer is
// empty, so recording starts at the first object that carries a record.
void write_page_value(json::Writer& out, const boost::json::value& value) {
  std::string pointer;
  write_page_value(out, value, nullptr, pointer);
}

// Continues after the inserted text, so a `to` that contains `from` is not replaced again. `from`
// must not be empty: an empty string is found at every position and the loop would not end.
void replace_all_text(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Text of only whitespace counts as missing. The fallback is returned as given, without trimming.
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
      // The separators U+2028 and U+2029 take three UTF-8 bytes, E2 80 A8 and E2 80 A9; this skips
      // two and the loop's own increment the third.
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
  // The same string object is handed out throughout: flush empties it instead of replacing it, so
  // a reference taken once stays usable for all later appends.
  std::string& buffer() noexcept { return open_; }
  // Call it only between complete values. Each piece is escaped on its own, so a cut inside the
  // three bytes of a line separator would leave that separator unescaped. As the check follows a
  // whole value, a piece may grow well past the limit.
  void flush_if_large() {
    if (open_.size() >= kPieceBytes) flush();
  }
  // Escapes the open text and moves it to the finished pieces; with nothing open it adds no piece.
  void flush() {
    if (open_.empty()) return;
    pieces_.push_back(script_safe(open_));
    size_ += pieces_.back().size();
    open_.clear();
  }
  // Counts escaped bytes of finished pieces only. Text still in the buffer is missing from both
  // this and append_to, so flush must come before either.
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

// The only variable part is @MARK@, filled in by build_portal_page. Inline event handlers or style
// attributes added here would be blocked, since the policy admits inline code only by the hashes
// of whole script and style elements.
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
  // The result is a view into `text`, or the replacement constant, so it is valid only as long as
  // the argument's storage. "Vexlin Vuru" gives "V"; a multi-byte character is returned with all
  // its bytes.
  if (text.empty()) return text;
  const auto character = decode_utf8_character(text);
  return character ? text.substr(0, character->length) : kUtf8ReplacementCharacter;
}

}  // namespace

// Encodes the 32 raw digest bytes, not their hexadecimal form, as a policy's sha256 source
// expects. The browser hashes the element's content byte for byte, so `text` must be exactly that,
// including any whitespace.
std::string csp_hash(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Ids are compared with surrounding whitespace removed on both sides, and the first match wins, as
// it does on the page. No redaction happens here: the snippets are made from the operation as the
// given document holds it.
CoreResult<std::vector<DocumentSnippet>> generate_portal_snippets(const boost::json::value& document,
                                                                  std::string_view operation_id) {
  const std::string_view wanted = trim_unicode_whitespace(operation_id);
  if (const auto* operations = array_member(document, "operations")) {
    for (const auto& operation : *operations) {
      const auto* id = string_member(operation, "id");
      if (id != nullptr && trim_unicode_whitespace(*id) == wanted) return portal_snippets_for(operation);
    }
  }
  // Also reached when the document has no operations array.
  return document_error("DOCUMENT_OPERATION_NOT_FOUND", "当前文档接口不存在");
}

// Fails as a whole when the request cannot be built, so a caller gets either the full list or an
// error.
CoreResult<std::vector<DocumentSnippet>> portal_snippets_for(const boost::json::value& operation) {
  // One request for the five languages; only the rendering differs.
  VURU_TRY(request, build_snippet_request_for(operation, kPlaceholderBase, std::nullopt, {}));
  std::vector<DocumentSnippet> out;
  for (auto language : {DocumentSnippetLanguage::curl, DocumentSnippetLanguage::java_script_fetch,
                        DocumentSnippetLanguage::php_curl, DocumentSnippetLanguage::python_requests,
                        DocumentSnippetLanguage::java_http_client}) {
    DocumentSnippet snippet{language, render_snippet(language, request)};
    // The request is built against a fixed absolute address, which is then exchanged for the
    // origin token by plain text replacement. This relies on the renderers writing the base
    // verbatim; a form that escaped or split it would keep the placeholder.
    replace_all_text(snippet.code, kPlaceholderBase, kPortalOriginToken);
    out.push_back(std::move(snippet));
  }
  return out;
}

boost::json::array redact_portal_operations(const boost::json::array& operations) {
  boost::json::array copy = operations;
  for (auto& operation : copy) redact_portal_operation(operation);
  return copy;
}

namespace {

// The records of the digits of an operation, its examples or a model keep nothing of what the
// redaction replaced.
void forget_redacted_digits(boost::json::value& holder) {
  // Must run after the redaction. If a numeric value was replaced by "<redacted>", its digits
  // could otherwise still stand in the record beside it.
  auto* object = holder.if_object();
  if (object == nullptr) return;
  prune_number_texts(*object);
  // Examples can carry records of their own, separate from the one on the operation, so each is
  // pruned as well.
  if (auto* examples = object->if_contains("examples"); examples != nullptr && examples->is_array()) {
    for (auto& example : examples->get_array()) {
      if (auto* entry = example.if_object()) prune_number_texts(*entry);
    }
  }
}

}  // namespace

// Works on its by-value parameter, so the caller keeps the original unless it moves it in. A
// workspace that is not an object is returned unchanged.
boost::json::value portal_visible_workspace(boost::json::value workspace) {
  auto* root = workspace.if_object();
  if (root == nullptr) return workspace;
  // Has to be worked out before anything is redacted: it follows references and compares field
  // items with model schemas, and a redacted side might no longer match. The result is indexed
  // like "schemas", whose length and order the redaction leaves alone.
  const std::vector<bool> credential = credential_models(workspace);
  if (auto* operations = root->if_contains("operations"); operations != nullptr && operations->is_array()) {
    for (auto& operation : operations->get_array()) {
      redact_portal_operation(operation);
      forget_redacted_digits(operation);
    }
  }
  if (auto* models = root->if_contains("schemas"); models != nullptr && models->is_array()) {
    auto& list = models->get_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      redact_portal_model(list[i], credential[i]);
      forget_redacted_digits(list[i]);
    }
  }
  return workspace;
}

// Missing lists become empty ones, blank texts get defaults, and an operation whose snippets fail
// is only logged, so none of these stops the page from being built.
CoreResult<PortalPage> build_portal_page(const boost::json::value& document, const PortalPageInfo& info) {
  const std::string project_name = trimmed_or(info.project_name, "项目");
  const std::string version_label = trimmed_or(info.version_label, "正式发布版本");
  const std::string product_name = trimmed_or(info.product_name, "Vexlin Vuru");
  const std::string document_title = trimmed_or(string_or(document, "title", ""), "API 文档");
  const std::string description(trim_unicode_whitespace(string_or(document, "description", "")));

  // Static, so that the reference returned by the lambda below stays valid when the document lacks
  // the list.
  static const boost::json::array kNoItems;
  auto list_or_empty = [&](std::string_view key) -> const boost::json::array& {
    const auto* list = array_member(document, key);
    return list != nullptr ? *list : kNoItems;
  };
  // Only operations and models with something to hide are copied; the rest are shown as stored.
  std::deque<boost::json::value> redacted;
  const auto operations = shown_entries(
      list_or_empty("operations"), redacted,
      [](const boost::json::value& operation, std::size_t) { return portal_operation_needs_redaction(operation); },
      [](boost::json::value& operation, std::size_t) {
        redact_portal_operation(operation);
        forget_redacted_digits(operation);
      });
  // Read from the unmodified document, and parallel to the same "schemas" list passed below, which
  // is why the entry index can be used for it. Without that list both are empty and the lambdas
  // are not called.
  const std::vector<bool> credential = credential_models(document);
  const auto models = shown_entries(
      list_or_empty("schemas"), redacted,
      [&](const boost::json::value& model, std::size_t i) { return portal_model_needs_redaction(model, credential[i]); },
      [&](boost::json::value& model, std::size_t i) {
        redact_portal_model(model, credential[i]);
        forget_redacted_digits(model);
      });

  // Snippets come from the redacted operations, keyed by the trimmed id. An operation whose
  // snippets cannot be made is shown without them.
  std::map<std::string, boost::json::array> snippets;
  // Kept apart from `snippets` so that an id counts as taken even when its snippets fail. With ids
  // "a" and " a" and a failure on the first, the second is still skipped; otherwise the page would
  // show the first operation with the code of the second.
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
  // `data` is the buffer that flush empties, so after the first flush it holds only the newest
  // part of the script. Append to it, but do not take positions in it across a flush.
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
    // Each entry gets its own writer, since the commas between entries are added by hand and the
    // buffer may be emptied before the next one.
    json::Writer writer(data);
    write_page_value(writer, *operations[i]);
    pieces.flush_if_large();
  }
  data += "],\"schemas\":[";
  bool first = true;
  for (const auto* model : models) {
    if (!first) data += ",";
    first = false;
    json::Writer writer(data);
    write_page_value(writer, *model);
    pieces.flush_if_large();
  }
  data += "],\"snippets\":{";
  first = true;
  // The map is ordered by id, so the output order does not depend on the order of the operations.
  for (const auto& [id, list] : snippets) {
    if (!first) data += ",";
    first = false;
    json::append_json_string(data, id);
    data += ":";
    json::Writer(data).any(list);
    pieces.flush_if_large();
  }
  data += "}};";
  // The last, usually smaller piece must be closed before size() and append_to are used below, or
  // the end of the script would be missing.
  pieces.flush();

  const std::string_view script = portal_page_script();
  const std::string_view style = portal_page_stylesheet();
  PortalPage page;
  std::string shell(kBodyShell);
  // Done on the shell alone, before it joins the page, so a project name or description that
  // happens to contain @MARK@ is untouched. The character is escaped because a product name may
  // begin with a markup character.
  replace_all_text(shell, "@MARK@", escape_markup(first_character(product_name), MarkupControls::kept));
  std::string& html = page.html;
  // Only an estimate to avoid repeated growth; the 1024 bytes allow for the head and the fixed
  // tags, and longer titles simply make the string grow.
  html.reserve(pieces.size() + script.size() + style.size() + shell.size() + 1024);
  html += "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1,viewport-fit=cover\">\n";
  html += "<meta name=\"color-scheme\" content=\"dark\">\n<title>";
  html += escape_markup(project_name, MarkupControls::kept);
  // When both names are the same, the title shows the name once.
  if (document_title != project_name) {
    html += " · ";
    html += escape_markup(document_title, MarkupControls::kept);
  }
  html += "</title>\n<style>";
  // Inserted with no added whitespace, since the style hash below covers only these bytes.
  html += style;
  html += "</style>\n</head>\n<body>\n";
  html += shell;
  html += "<script>";
  // Marks the position just after the opening tag, so the hash covers the script's content and
  // nothing around it.
  const std::size_t data_start = html.size();
  pieces.append_to(html);
  // A view into `html`, which the next append may reallocate. It must be hashed before anything
  // more is added, hence the policy is built in the middle of the assembly.
  const std::string_view data_script = std::string_view(html).substr(data_start);
  // Everything is denied unless listed: the two scripts and the stylesheet by hash, and images
  // from data URLs. A change to the inline blocks after this point would make the browser refuse
  // them.
  page.content_security_policy = "default-src 'none'; script-src 'sha256-" + csp_hash(data_script) + "' 'sha256-" +
                                 csp_hash(script) + "'; style-src 'sha256-" + csp_hash(style) +
                                 "'; img-src data:; connect-src 'none'; object-src 'none'; media-src 'none'; "
                                 "frame-src 'none'; worker-src 'none'; manifest-src 'none'; base-uri 'none'; "
                                 "frame-ancestors 'none'; form-action 'none'";
  // Inline scripts run in document order, so the data global is already set when the page script
  // starts.
  html += "</script>\n<script>";
  html += script;
  html += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace vuru::core::document_exchange
