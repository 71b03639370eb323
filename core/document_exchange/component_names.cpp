#include "core/document_exchange/component_names.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "base/utf8.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/schema_walk.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kSchemasPrefix = "#/components/schemas/";

bool is_name_character(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string made_name(std::string_view model) {
  std::string out;
  bool is_gap = false;  // other characters since the last kept one
  for (std::size_t i = 0; i < model.size();) {
    std::string piece;
    if (is_name_character(model[i])) {
      piece = model[i];
      ++i;
    } else if (const auto character = decode_utf8_character(model.substr(i))) {
      if (character->scalar >= 0x80 && u_isalnum(static_cast<UChar32>(character->scalar))) {
        char hex[12];
        std::snprintf(hex, sizeof hex, "u%04X", static_cast<unsigned>(character->scalar));
        piece = hex;
      }
      i += character->length;
    } else {
      ++i;
    }
    if (piece.empty()) {
      is_gap = true;
      continue;
    }
    if (is_gap && !out.empty()) out += '_';
    is_gap = false;
    out += piece;
  }
  return out.empty() ? std::string("model") : out;
}

// The model a "#/components/schemas/<name>..." reference names, its token percent- and
// pointer-decoded; "" for another reference.
std::string referenced_model(std::string_view text) {
  if (!text.starts_with(kSchemasPrefix)) return {};
  const std::string_view rest = text.substr(kSchemasPrefix.size());
  return unescape_pointer_token(percent_decode(rest.substr(0, rest.find('/'))));
}

// A model name as the token of a "#/components/schemas/" reference that referenced_model reads
// back: pointer-escaped, and "%" percent-encoded so that no text of the name is decoded.
std::string reference_token(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

bool is_listed(std::string_view key, const auto& list) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Calls `visit` on each object of `value` whose "$ref" is a reference, as the workspace check
// reads them: every object outside the data keywords, extension members and unknown keywords
// included, but for the maps of named schemas themselves (`properties`...), whose keys are names.
// Nesting is bounded by the readers.
template <class Value, class Visit>
void for_each_reference_holder(Value& value, const Visit& visit, bool is_name_map = false) {
  if (auto* array = value.if_array()) {
    for (auto& element : *array) for_each_reference_holder(element, visit);
    return;
  }
  auto* object = value.if_object();
  if (object == nullptr) return;
  if (!is_name_map) visit(*object);
  for (auto& m : *object) {
    if (!is_name_map && is_listed(m.key(), kSchemaDataKeywords)) continue;
    for_each_reference_holder(m.value(), visit, !is_name_map && is_listed(m.key(), kSchemaMapKeywords));
  }
}

// Calls `visit` on every field object of every field list of a workspace's operations.
template <class Visit>
void for_each_field(boost::json::value& document, Visit&& visit) {
  auto* operations = document.get_object().if_contains("operations");
  if (operations == nullptr || !operations->is_array()) return;
  for (auto& operation : operations->get_array()) {
    auto* object = operation.if_object();
    if (object == nullptr) continue;
    for (auto key : {"body_fields", "header_fields", "path_fields", "query_fields", "response_fields"}) {
      auto* fields = object->if_contains(key);
      if (fields == nullptr || !fields->is_array()) continue;
      for (auto& field : fields->get_array()) {
        if (auto* field_object = field.if_object()) visit(*field_object);
      }
    }
  }
}

// Calls `visit` on every stored schema of a workspace: the models', the operations' request and
// response schemas and the items of every field list.
template <class Visit>
void for_each_stored_schema(boost::json::value& document, Visit&& visit) {
  auto& root = document.get_object();
  if (auto* models = root.if_contains("schemas"); models != nullptr && models->is_array()) {
    for (auto& model : models->get_array()) {
      auto* schema = model.is_object() ? model.get_object().if_contains("schema") : nullptr;
      if (schema != nullptr) visit(*schema);
    }
  }
  if (auto* operations = root.if_contains("operations"); operations != nullptr && operations->is_array()) {
    for (auto& operation : operations->get_array()) {
      auto* object = operation.if_object();
      if (object == nullptr) continue;
      for (auto key : {"request_schema", "response_schema"}) {
        if (auto* schema = object->if_contains(key)) visit(*schema);
      }
    }
  }
  for_each_field(document, [&visit](boost::json::object& field) {
    if (auto* items = field.if_contains("items")) visit(*items);
  });
}

}  // namespace

bool is_valid_component_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

ComponentNames::ComponentNames(const boost::json::array& models, const std::vector<std::string>& referenced) {
  std::vector<std::string_view> names;
  for (const auto& model : models) {
    if (const auto* name = string_member(model, "name"); name != nullptr && !is_blank(*name)) names.emplace_back(*name);
  }
  names.insert(names.end(), referenced.begin(), referenced.end());
  std::unordered_set<std::string> taken;  // lower-cased
  for (const auto name : names) {
    if (is_valid_component_name(name)) taken.emplace(ascii_lower(name));
  }
  // Numbers go by the names' byte order, not the list's: a workspace gets the same component names
  // whatever order its models stand in, so an import of the export, which lists them by component
  // name, exports to the same text.
  std::sort(names.begin(), names.end());
  for (const auto name : names) {
    if (is_blank(name) || is_valid_component_name(name)) continue;
    const std::string key(name);
    if (renamed_.contains(key)) continue;
    // Made names are ASCII: a byte is a character.
    const std::string base = made_name(name).substr(0, kMaxModelNameCharacters);
    std::string candidate = base;
    for (int n = 2; taken.contains(ascii_lower(candidate)); ++n) {
      const std::string number = "_" + std::to_string(n);
      candidate = base.substr(0, kMaxModelNameCharacters - number.size()) + number;
    }
    taken.insert(ascii_lower(candidate));
    renamed_.emplace(key, std::move(candidate));
  }
}

ComponentNames ComponentNames::restoring(std::unordered_map<std::string, std::string> component_to_model) {
  ComponentNames names;
  names.renamed_ = std::move(component_to_model);
  names.is_restoring_ = true;
  return names;
}

boost::json::object ComponentNames::model_names() const {
  boost::json::object out;
  for (const auto& [model, component] : renamed_) out[component] = model;
  return sort_object(std::move(out));
}

std::string_view ComponentNames::component_name(std::string_view model) const {
  const auto found = renamed_.find(std::string(model));
  return found == renamed_.end() ? model : std::string_view(found->second);
}

std::string ComponentNames::renamed_reference(std::string_view text) const {
  if (!text.starts_with(kSchemasPrefix)) return {};
  const std::string_view rest = text.substr(kSchemasPrefix.size());
  const std::size_t slash = rest.find('/');
  const auto found = renamed_.find(referenced_model(text));
  if (found == renamed_.end()) return {};
  return std::string(kSchemasPrefix) + (is_restoring_ ? reference_token(found->second) : found->second) +
         std::string(slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
}

void ComponentNames::rewrite_references(boost::json::value& schema) const {
  if (renamed_.empty()) return;
  for_each_reference_holder(schema, [this](boost::json::object& object) {
    if (auto* ref = object.if_contains("$ref"); ref != nullptr && ref->is_string()) {
      if (auto text = renamed_reference(ref->get_string()); !text.empty()) *ref = text;
    }
    auto* discriminator = object.if_contains("discriminator");
    auto* mapping = discriminator != nullptr && discriminator->is_object() ? discriminator->get_object().if_contains("mapping")
                                                                          : nullptr;
    if (mapping == nullptr || !mapping->is_object()) return;
    for (auto& m : mapping->get_object()) {
      if (!m.value().is_string()) continue;
      const std::string_view target = m.value().get_string();
      if (auto text = renamed_reference(target); !text.empty()) {
        m.value() = text;
      } else if (const auto found = renamed_.find(std::string(target)); found != renamed_.end()) {
        m.value() = found->second;
      }
    }
  });
}

void restore_model_names(const boost::json::value& source, boost::json::value& document) {
  const auto* components = member(source, "components");
  const auto* recorded = components == nullptr ? nullptr : member(*components, kModelNamesExtension);
  auto* models = document.is_object() ? document.get_object().if_contains("schemas") : nullptr;
  if (recorded == nullptr || !recorded->is_object() || models == nullptr || !models->is_array()) return;
  std::unordered_set<std::string> model_names;  // lower-cased, as the merge compares them
  for (const auto& model : models->get_array()) {
    if (const auto* name = string_member(model, "name")) model_names.insert(ascii_lower(*name));
  }
  // A name is given back where it is text that no other model or given name has, to a model the
  // document has; the rest keep their component names.
  std::unordered_map<std::string, std::string> restored;
  std::unordered_set<std::string> given;
  for (const auto& m : recorded->get_object()) {
    if (!m.value().is_string()) continue;
    const std::string_view name = m.value().get_string();
    const std::string lowered = ascii_lower(name);
    if (is_blank(name) || !is_valid_utf8(name) || count_scalar_values(name) > kMaxModelNameCharacters) continue;
    if (!model_names.contains(ascii_lower(m.key())) || (model_names.contains(lowered) && lowered != ascii_lower(m.key()))) {
      continue;
    }
    if (!given.insert(lowered).second) continue;
    restored.emplace(std::string(m.key()), std::string(name));
  }
  if (restored.empty()) return;
  const auto names = ComponentNames::restoring(std::move(restored));
  for (auto& model : models->get_array()) {
    auto* name = model.is_object() ? model.get_object().if_contains("name") : nullptr;
    if (name == nullptr || !name->is_string()) continue;
    const std::string_view renamed = names.component_name(name->get_string());
    if (renamed != std::string_view(name->get_string())) *name = renamed;
  }
  for_each_stored_schema(document, [&names](boost::json::value& schema) { names.rewrite_references(schema); });
  for_each_field(document, [&names](boost::json::object& field) {
    auto* references = field.if_contains("schema_refs");
    if (references == nullptr || !references->is_array()) return;
    for (auto& reference : references->get_array()) {
      if (!reference.is_string()) continue;
      if (auto text = names.renamed_reference(reference.get_string()); !text.empty()) reference = text;
    }
  });
}

}  // namespace vuru::core::document_exchange
