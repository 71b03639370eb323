/*
 * Follows, checks and rewrites the "$ref" texts of an import document held as a JSON tree.
 * Resolution decodes the fragment, walks it as a JSON Pointer from the document's root and repeats
 * while the node it lands on is itself a reference. Example inlining builds on that resolution in
 * two phases: it first collects nodes and copies of their examples, then writes the copies into
 * the tree. Rejecting, collecting and rewriting are plain walks that look at the reference text
 * alone and never at its target.
 */
#include "core/document_exchange/references.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <string_view>
#include <vector>

#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/document_exchange/schema_walk.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kRefKey = "$ref";
constexpr std::string_view kDefinitionsPrefix = "#/definitions/";
constexpr std::string_view kSchemasPrefix = "#/components/schemas/";
constexpr std::string_view kExamplesPrefix = "#/components/examples/";

// Accepts decimal digits without a leading zero and below `size`: for 3 elements "2" gives 2,
// while "02", "3" and "-" fail. `index` is written only on success.
bool is_array_index(std::string_view token, std::size_t size, std::size_t& index) {
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return false;
  std::size_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    // Stops while one more digit still fits, so that value * 10 + 9 cannot wrap around into a
    // small index that looks valid.
    if (value > (static_cast<std::size_t>(-1) - 9) / 10) return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value >= size) return false;
  index = value;
  return true;
}

// The pointer must begin with "/", since the first character is skipped unread. "/a/0" looks up
// member "a", then element 0; "/" alone looks up the member with the empty name. The result points
// into `root` and lives no longer than that tree, and null means that a step found nothing.
const boost::json::value* evaluate_pointer(const boost::json::value& root, std::string_view pointer) {
  const boost::json::value* current = &root;
  std::size_t pos = 1;  // after the leading "/"
  while (true) {
    const std::size_t slash = pointer.find('/', pos);
    const std::string_view raw = pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // Most tokens hold no escape and are looked up as they stand.
    std::string unescaped;
    if (raw.find('~') != std::string_view::npos) unescaped = unescape_pointer_token(raw);
    // An empty `unescaped` can only mean that no escape was read, because unescaping a token that
    // holds "~" gives at least one character.
    const std::string_view token = unescaped.empty() ? raw : std::string_view(unescaped);
    if (const auto* object = current->if_object()) {
      current = object->if_contains(token);
      if (current == nullptr) return nullptr;
    } else if (const auto* array = current->if_array()) {
      std::size_t index = 0;
      if (!is_array_index(token, array->size(), index)) return nullptr;
      current = &(*array)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return current;
    pos = slash + 1;
  }
}

// Checks an object's own "$ref" before its members, and the first failure ends the whole walk. A
// "$ref" whose value is no string, such as a property of that name with a schema, is walked like
// any other member.
CoreResult<void> reject_walk(const boost::json::value& value) {
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) {
      if (auto r = reject_walk(element); !r) return r;
    }
    return {};
  }
  const auto* object = value.if_object();
  if (object == nullptr) return {};
  if (const auto* ref = object->if_contains(kRefKey); ref != nullptr && ref->is_string()) {
    const std::string_view text = ref->get_string();
    if (text.size() < 2 || !text.starts_with("#/")) {
      return document_error("DOCUMENT_IMPORT_EXTERNAL_REFERENCE_REJECTED", "不支持外部或网络引用：" + std::string(text));
    }
  }
  for (const auto& m : *object) {
    if (auto r = reject_walk(m.value()); !r) return r;
  }
  return {};
}

// Counts the value itself and everything nested in it, but no keys: {"a": [1, 2]} is 4 nodes.
std::size_t node_count(const boost::json::value& value) {
  std::size_t count = 1;
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) count += node_count(element);
  } else if (const auto* object = value.if_object()) {
    for (const auto& m : *object) count += node_count(m.value());
  }
  return count;
}

bool is_example_reference(const boost::json::value& value) {
  const auto* ref = member(value, kRefKey);
  return ref != nullptr && ref->is_string() && std::string_view(ref->get_string()).starts_with(kExamplesPrefix);
}

// Members whose object value maps names of the document's choosing to what they name: a
// property, model or header named "example" or "examples" is no example.
bool is_name_map(std::string_view key) {
  constexpr std::array<std::string_view, 12> kNameMaps = {"callbacks", "content",       "encoding",  "headers",
                                                          "links",     "parameters",    "pathItems", "paths",
                                                          "requestBodies", "responses", "schemas",   "webhooks"};
  return std::find(kSchemaMapKeywords.begin(), kSchemaMapKeywords.end(), key) != kSchemaMapKeywords.end() ||
         std::find(kNameMaps.begin(), kNameMaps.end(), key) != kNameMaps.end();
}

// Replaces references into components.examples where an example stands: a member `example`, an
// entry of an `examples` list and the `value` of an Example Object an `examples` map names, with
// the data nested in them. Other data (`default`, `enum`, `const`) is left as written.
struct ExampleInlining {
  // The same tree that `walk` goes through, so it must stay unchanged until the walk is over:
  // targets are looked up in it and `replacements` points into it.
  const boost::json::value& root;
  // Falls only when an example is accepted. With 400,000 left, an example of 600,000 nodes stays a
  // reference and a later one of 300,000 is still inlined.
  std::size_t nodes_left = kMaxInlinedExampleNodes;
  // Each node to replace with its example, copied before any replacement is made.
  std::vector<std::pair<boost::json::value*, boost::json::value>> replacements;

  // What is no data: each member by what its key says.
  void walk(boost::json::value& value) {
    if (auto* array = value.if_array()) {
      for (auto& element : *array) walk(element);
      return;
    }
    auto* object = value.if_object();
    if (object == nullptr) return;
    for (auto& m : *object) {
      const std::string_view key = m.key();
      auto& member_value = m.value();
      // Tested before the example keys, so the keys inside such a map are skipped as names and
      // each named value is walked afresh. Under "properties", a member "example" is therefore
      // walked as a schema, and an "example" inside that schema is data again.
      if (is_name_map(key) && member_value.is_object()) {
        for (auto& named : member_value.get_object()) walk(named.value());
      } else if (key == "example") {
        inline_in_data(member_value);
      } else if (key == "examples" && member_value.is_array()) {
        for (auto& element : member_value.get_array()) inline_in_data(element);
      } else if (key == "examples" && member_value.is_object()) {
        // Named Example Objects stay (references the importer resolves itself); their values are
        // examples.
        for (auto& named : member_value.get_object()) {
          if (auto* example = named.value().if_object(); example != nullptr && example->contains("value")) {
            inline_in_data(example->at("value"));
          }
        }
      } else if (key != "default" && key != "enum" && key != "const") {
        walk(member_value);
      }
    }
  }

  // Inside data a key has no special meaning, so every member and element is searched. A reference
  // that is found is not searched further, which keeps any recorded node from lying inside
  // another.
  void inline_in_data(boost::json::value& value) {
    if (is_example_reference(value)) {
      const auto target = resolve_reference_target(root, value);
      // A reference that cannot be resolved is no error here; it stays as written.
      if (!target) return;
      const auto* example = member(**target, "value");
      const boost::json::value& inlined = example != nullptr ? *example : **target;
      // Counted before the copy is made, so an example over the remaining budget costs no memory.
      const std::size_t nodes = node_count(inlined);
      if (nodes > nodes_left) return;
      nodes_left -= nodes;
      replacements.emplace_back(&value, inlined);
      return;
    }
    if (auto* array = value.if_array()) {
      for (auto& element : *array) inline_in_data(element);
    } else if (auto* object = value.if_object()) {
      for (auto& m : *object) inline_in_data(m.value());
    }
  }
};

}  // namespace

std::string unescape_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    // A "~" at the end sees '\0' as its next character and is kept. The single pass never reads
    // its own output again, so a "~" it has produced cannot start another escape.
    const char next = i + 1 < token.size() ? token[i + 1] : '\0';
    if (token[i] == '~' && (next == '0' || next == '1')) {
      out.push_back(next == '1' ? '/' : '~');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

void inline_example_references(boost::json::value& document) {
  ExampleInlining inlining{document};
  inlining.walk(document);
  // Written only after the walk, so each copy shows the document as it was and no result depends
  // on the order of the replacements. Overwriting one node leaves the other pointers valid, since
  // none lies inside another.
  for (auto& [node, example] : inlining.replacements) *node = std::move(example);
}

CoreResult<void> reject_external_references(const boost::json::value& document) { return reject_walk(document); }

CoreResult<boost::json::value> resolve_internal_reference(const boost::json::value& root, const boost::json::value& value) {
  VURU_TRY(target, resolve_reference_target(root, value));
  return *target;
}

// A value without a "$ref" text is its own result, so the pointer may lead into `value` as well as
// `root`, and both must outlive it. A reference that leads back to itself circles until the hop
// limit turns it into an error.
CoreResult<const boost::json::value*> resolve_reference_target(const boost::json::value& root,
                                                              const boost::json::value& value) {
  const boost::json::value* current = &value;
  std::size_t hops = 0;
  while (true) {
    if (hops >= kMaxReferenceHops) {
      return document_error("DOCUMENT_IMPORT_REFERENCE_DEPTH_EXCEEDED", "文档内部引用层级过深或存在循环");
    }
    const auto* ref = member(*current, kRefKey);
    if (ref == nullptr || !ref->is_string()) return current;
    const std::string_view text = ref->get_string();
    // Asks only for "#", less than the check on the whole document does; a bare "#" or "#name"
    // gets past this and fails below as no JSON Pointer.
    if (text.empty() || text[0] != '#') {
      return document_error("DOCUMENT_IMPORT_EXTERNAL_REFERENCE_REJECTED", "导入文档包含外部引用");
    }
    // Without a "%" the fragment is its own decoding.
    const std::string_view fragment = text.substr(1);
    std::string decoded_text;
    // Percent escapes are read before the pointer is split and its "~" escapes are read:
    // "#/paths/~1a%7Bid%7D" becomes "/paths/~1a{id}" and looks up "paths", then "/a{id}".
    if (fragment.find('%') != std::string_view::npos) decoded_text = percent_decode(fragment);
    const std::string_view decoded = decoded_text.empty() ? fragment : std::string_view(decoded_text);
    // Percent escapes can spell any bytes, such as "%FF", so the text is checked after decoding.
    if (!core::is_valid_utf8(decoded)) {
      return document_error("DOCUMENT_IMPORT_REFERENCE_INVALID", "内部引用编码无效：" + std::string(text));
    }
    // Keeps the precondition of evaluate_pointer, which would otherwise drop the first character
    // of the first token.
    if (decoded.empty() || decoded[0] != '/') {
      return document_error("DOCUMENT_IMPORT_REFERENCE_INVALID", "内部引用不是有效 JSON Pointer：" + std::string(text));
    }
    const auto* target = evaluate_pointer(root, decoded);
    if (target == nullptr) {
      return document_error("DOCUMENT_IMPORT_REFERENCE_NOT_FOUND", "无法解析内部引用：" + std::string(text));
    }
    current = target;
    ++hops;
  }
}

boost::json::array reference_texts(const boost::json::value& value) {
  boost::json::array texts;
  std::set<std::string_view> seen;
  // A stack of its own instead of recursion, so deep nesting does not use up the call stack.
  // `seen` holds views into `value`, which stays unchanged throughout.
  std::vector<const boost::json::value*> pending{&value};
  while (!pending.empty()) {
    const boost::json::value* node = pending.back();
    pending.pop_back();
    if (const auto* array = node->if_array()) {
      // Pushed back to front because the last one pushed is taken first: for [a, b] the stack
      // holds b, a and the walk meets a first. Members below are pushed the same way.
      for (auto it = array->rbegin(); it != array->rend(); ++it) pending.push_back(&*it);
      continue;
    }
    const auto* object = node->if_object();
    if (object == nullptr) continue;
    if (const auto* ref = object->if_contains(kRefKey); ref != nullptr && ref->is_string() &&
                                                        seen.insert(std::string_view(ref->get_string())).second) {
      texts.push_back(*ref);
    }
    for (auto it = object->crbegin(); it != object->crend(); ++it) pending.push_back(&it->value());
  }
  return texts;
}

// Changes the texts only and moves no definitions. It goes by the key "$ref" wherever it stands,
// example data included.
void rewrite_definition_references(boost::json::value& value) {
  if (auto* array = value.if_array()) {
    for (auto& element : *array) rewrite_definition_references(element);
    return;
  }
  auto* object = value.if_object();
  if (object == nullptr) return;
  if (auto* ref = object->if_contains(kRefKey); ref != nullptr && ref->is_string()) {
    const std::string_view text = ref->get_string();
    // What follows the prefix is kept, so "#/definitions/Pet/properties/id" becomes
    // "#/components/schemas/Pet/properties/id". `text` is a view into the string being replaced,
    // so the new text is built in full before it is assigned.
    if (text.starts_with(kDefinitionsPrefix)) {
      *ref = std::string(kSchemasPrefix) + std::string(text.substr(kDefinitionsPrefix.size()));
    }
  }
  for (auto& m : *object) rewrite_definition_references(m.value());
}

}  // namespace vuru::core::document_exchange
