#include "core/document_exchange/portal_redaction.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/credentials/json.hpp"
#include "core/credentials/names.hpp"
#include "core/credentials/redact.hpp"
#include "core/document_exchange/examples.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/schema_walk.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

// The references that name a data model by its name, as the export writes them and as a Swagger
// import may have kept them.
constexpr std::string_view kModelPointers[] = {"/components/schemas/", "/definitions/"};

bool is_one_of(std::string_view key, std::span<const std::string_view> keys) {
  return std::ranges::find(keys, key) != keys.end();
}

bool is_extension(std::string_view key) { return key.size() > 2 && ascii_lower(key[0]) == 'x' && key[1] == '-'; }

// An extension holds data, never a schema; one that names a data keyword (x-example,
// x-examples, x-default...) is that keyword's data.
bool is_data_member(std::string_view key) { return is_one_of(key, kSchemaDataKeywords) || is_extension(key); }

bool is_hidden_data_member(std::string_view key) {
  if (is_one_of(key, kSchemaDataKeywords)) return true;
  if (!is_extension(key)) return false;
  const std::string lower = ascii_lower(key);
  return std::ranges::any_of(kSchemaDataKeywords, [&](std::string_view data) { return lower.find(data) != std::string::npos; });
}

// A value is a credential by its name and its shape together: credentials::keeps_plain_scalar.
constexpr auto keeps_credential_scalar = credentials::keeps_plain_scalar;

void redact_credential_value(boost::json::value& value, std::string_view name) {
  credentials::redact_json_credential_value(value, name, kRedactedValue, keeps_credential_scalar);
}

// Replaces the hidden data members of a credential schema under `name` ("" for a model reached
// through credential schemas), each scalar by the rule above: a list keeps one entry per entry, an
// extension's map keeps its keys, so each stays the kind of value its keyword takes; an `enum` that
// holds a secret becomes a list of one, so that no part of it is shown.
void redact_hidden_members(boost::json::object& schema, std::string_view name) {
  for (auto& m : schema) {
    if (!is_hidden_data_member(m.key())) continue;
    boost::json::value& value = m.value();
    if (m.key() == "enum") {
      boost::json::value copy = value;
      if (credentials::redact_json_credential_value(copy, name, kRedactedValue, keeps_credential_scalar) > 0) {
        value = boost::json::array{boost::json::value(kRedactedValue)};
      }
    } else if (auto* list = value.if_array(); list != nullptr && (m.key() == "examples" || is_extension(m.key()))) {
      for (auto& entry : *list) redact_credential_value(entry, name);
    } else if (auto* map = value.if_object(); map != nullptr && is_extension(m.key())) {
      for (auto& entry : *map) redact_credential_value(entry.value(), name);
    } else {
      redact_credential_value(value, name);
    }
  }
}

bool hidden_members_need_redaction(const boost::json::object& schema, std::string_view name) {
  boost::json::object copy = schema;
  redact_hidden_members(copy, name);
  return copy != schema;
}

bool holds_hidden_data(const boost::json::object& schema) {
  return std::ranges::any_of(schema, [](const auto& m) { return is_hidden_data_member(m.key()); });
}

// The text with its credentials hidden, when that changes it.
std::optional<std::string> redacted_text(std::string_view text) {
  std::string redacted = credentials::redact_free_text(text, kRedactedValue, credentials::PlainValues::kept).text;
  if (redacted == text) return std::nullopt;
  return redacted;
}

// Calls `visit(text)` for each string inside `value` (member values and array elements).
template <class Value, class Visit>
void for_each_string(Value& root, Visit&& visit) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* node = pending.back();
    pending.pop_back();
    if (auto* text = node->if_string()) {
      visit(*text);
    } else if (auto* list = node->if_array()) {
      for (auto& element : *list) pending.push_back(&element);
    } else if (auto* object = node->if_object()) {
      for (auto& m : *object) pending.push_back(&m.value());
    }
  }
}

void redact_data(boost::json::value& value) {
  credentials::redact_json_members(value, kRedactedValue, keeps_credential_scalar);
  for_each_string(value, [](boost::json::string& text) {
    if (auto redacted = redacted_text(text)) text = *redacted;
  });
}

bool data_needs_redaction(const boost::json::value& value) {
  if (credentials::holds_json_credentials(value, keeps_credential_scalar)) return true;
  bool found = false;
  for_each_string(value, [&](const boost::json::string& text) { found = found || redacted_text(text).has_value(); });
  return found;
}

// The credential name a schema is under: none for a plain schema, "" for one known to be a
// credential schema without a name of its own (a model reached through credential schemas).
using CredentialName = std::optional<std::string_view>;

// Walks a JSON Schema (or a field, which holds the facts of one). Calls on `visit`:
// credential_schema(object, name) for each credential schema holding hidden data; data(value) for
// each data member of every schema; reference(text, is_credential) for each "$ref" text. Data
// members are not walked as schemas, and the names in a map of schemas are never taken for
// keywords. The names given point into `schema`, whose keys the visitor leaves alone.
template <class Value, class Visitor>
void walk_schema(Value& schema, CredentialName credential_name, Visitor& visit) {
  struct Pending {
    Value* node;
    CredentialName credential;
  };
  std::vector<Pending> pending{{&schema, credential_name}};
  while (!pending.empty()) {
    const auto [node, credential] = pending.back();
    pending.pop_back();
    if (auto* list = node->if_array()) {
      for (auto& element : *list) pending.push_back({&element, credential});
      continue;
    }
    auto* object = node->if_object();
    if (object == nullptr) continue;
    if (credential && holds_hidden_data(*object)) visit.credential_schema(*object, *credential);
    for (auto& m : *object) {
      const std::string_view key = m.key();
      if (is_data_member(key)) {
        visit.data(m.value());
        continue;
      }
      if (key == "$ref" && m.value().is_string()) {
        visit.reference(std::string_view(m.value().get_string()), credential.has_value());
        continue;
      }
      auto* map = is_one_of(key, kSchemaMapKeywords) ? m.value().if_object() : nullptr;
      if (map == nullptr) {
        pending.push_back({&m.value(), credential});
        continue;
      }
      // A dependent schema applies to the whole object, not to the property it is keyed by.
      const bool names_properties = key != "dependentSchemas";
      for (auto& entry : *map) {
        const bool names_credential = names_properties && credentials::is_credential_name(entry.key());
        pending.push_back({&entry.value(), names_credential ? CredentialName(entry.key()) : credential});
      }
    }
  }
}

bool has_credential_name(const boost::json::value& named) {
  const auto* name = string_member(named, "name");
  return name != nullptr && credentials::is_credential_name(*name);
}

CredentialName credential_name_of(const boost::json::value& named) {
  if (!has_credential_name(named)) return std::nullopt;
  return std::string_view(*string_member(named, "name"));
}

// Walks an operation: each field as a schema (a credential one under a credential name), the
// query and header entries of its examples (visit.credential_entry(entry) for each one with a
// credential name and a value), each side of each example as data, and its request and response
// schemas.
template <class Value, class Visitor>
void walk_operation(Value& operation, Visitor& visit) {
  auto* object = operation.if_object();
  if (object == nullptr) return;
  for (std::string_view key : {"path_fields", "query_fields", "header_fields", "body_fields", "response_fields"}) {
    auto* fields = object->if_contains(key);
    if (fields == nullptr || !fields->is_array()) continue;
    for (auto& field : fields->get_array()) {
      const CredentialName name = credential_name_of(field);
      const bool is_credential = name.has_value();
      walk_schema(field, name, visit);
      // The models an imported field's schema was read from (see convert_parameters).
      if (const auto* references = array_member(field, "schema_refs")) {
        for (const auto& reference : *references) {
          if (reference.is_string()) visit.reference(std::string_view(reference.get_string()), is_credential);
        }
      }
    }
  }
  if (auto* examples = object->if_contains("examples"); examples != nullptr && examples->is_array()) {
    for (auto& example : examples->get_array()) {
      for (std::string_view side : {"request", "response"}) {
        auto* part = example.is_object() ? example.get_object().if_contains(side) : nullptr;
        if (part == nullptr) continue;
        for (std::string_view list_key : {"query", "headers"}) {
          auto* entries = part->is_object() ? part->get_object().if_contains(list_key) : nullptr;
          if (entries == nullptr || !entries->is_array()) continue;
          for (auto& entry : entries->get_array()) {
            const CredentialName name = credential_name_of(entry);
            const auto* value = name ? entry.get_object().if_contains("value") : nullptr;
            if (value != nullptr && !keeps_credential_scalar(*name, *value)) visit.credential_entry(entry.get_object());
          }
        }
        visit.data(*part);
      }
    }
  }
  for (std::string_view key : {"request_schema", "response_schema"}) {
    if (auto* schema = object->if_contains(key)) walk_schema(*schema, std::nullopt, visit);
  }
}

struct Redactor {
  void credential_schema(boost::json::object& schema, std::string_view name) const { redact_hidden_members(schema, name); }
  void credential_entry(boost::json::object& entry) const { entry["value"] = kRedactedValue; }
  void data(boost::json::value& value) const { redact_data(value); }
  void reference(std::string_view, bool) const {}
};

struct Finder {
  bool found = false;
  void credential_schema(const boost::json::object& schema, std::string_view name) {
    found = found || hidden_members_need_redaction(schema, name);
  }
  void credential_entry(const boost::json::object&) { found = true; }
  void data(const boost::json::value& value) { found = found || data_needs_redaction(value); }
  void reference(std::string_view, bool) const {}
};

// The workspace's data models by the names a reference may give them (as stored, and trimmed).
class ModelIndex {
 public:
  explicit ModelIndex(const boost::json::array& models) {
    for (std::size_t i = 0; i < models.size(); ++i) {
      const auto* name = string_member(models[i], "name");
      if (name == nullptr) continue;
      by_name_[std::string(*name)].push_back(i);
      const std::string_view trimmed = trim_unicode_whitespace(*name);
      if (trimmed.size() != name->size()) by_name_[std::string(trimmed)].push_back(i);
    }
  }

  // The models a reference points into ("#/components/schemas/Name", "#/definitions/Name/..."):
  // the fragment percent-decoded, then the pointer token unescaped.
  std::span<const std::size_t> referenced(std::string_view reference) const {
    if (!reference.starts_with('#')) return {};
    const std::string pointer = percent_decode(reference.substr(1));
    for (std::string_view prefix : kModelPointers) {
      if (!std::string_view(pointer).starts_with(prefix)) continue;
      const std::string_view rest = std::string_view(pointer).substr(prefix.size());
      const auto found = by_name_.find(unescape_pointer_token(rest.substr(0, rest.find('/'))));
      if (found != by_name_.end()) return found->second;
    }
    return {};
  }

 private:
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_name_;
};

struct Reference {
  std::size_t model;
  bool is_credential;
};

struct ReferenceCollector {
  const ModelIndex& index;
  std::vector<Reference>& out;
  void credential_schema(const boost::json::object&, std::string_view) const {}
  void credential_entry(const boost::json::object&) const {}
  void data(const boost::json::value&) const {}
  void reference(std::string_view text, bool is_credential) const {
    for (std::size_t model : index.referenced(text)) out.push_back({model, is_credential});
  }
};

// A field an older import made holds the items a reference gave it inline, without the reference
// ("schema_refs"): a model whose schema those items of a credential field equal is reached
// through it.
void add_models_of_inlined_items(const boost::json::array& operations, const boost::json::array& models,
                                 std::vector<Reference>& out) {
  for (const auto& operation : operations) {
    for (std::string_view key : {"path_fields", "query_fields", "header_fields", "body_fields", "response_fields"}) {
      const auto* fields = array_member(operation, key);
      if (fields == nullptr) continue;
      for (const auto& field : *fields) {
        const auto* items = member(field, "items");
        if (items == nullptr || !items->is_object() || items->get_object().empty() || member(field, "schema_refs") != nullptr ||
            !has_credential_name(field)) {
          continue;
        }
        for (std::size_t i = 0; i < models.size(); ++i) {
          if (const auto* schema = member(models[i], "schema"); schema != nullptr && *schema == *items) out.push_back({i, true});
        }
      }
    }
  }
}

}  // namespace

std::vector<bool> credential_models(const boost::json::value& workspace) {
  const auto* models = array_member(workspace, "schemas");
  if (models == nullptr) return {};
  const std::size_t count = models->size();
  const ModelIndex index(*models);

  std::vector<bool> named(count);
  std::vector<Reference> from_operations;
  std::vector<std::vector<Reference>> from_model(count);
  if (const auto* operations = array_member(workspace, "operations")) {
    ReferenceCollector collect{index, from_operations};
    for (const auto& operation : *operations) walk_operation(operation, collect);
    add_models_of_inlined_items(*operations, *models, from_operations);
  }
  for (std::size_t i = 0; i < count; ++i) {
    named[i] = has_credential_name((*models)[i]);
    ReferenceCollector collect{index, from_model[i]};
    if (const auto* schema = member((*models)[i], "schema")) walk_schema(*schema, credential_name_of((*models)[i]), collect);
  }

  // Reached through a credential schema: a model a credential reference names, and every model
  // such a model refers to.
  std::vector<bool> through_credential(count);
  std::vector<std::size_t> pending;
  const auto reach_through_credential = [&](const std::vector<Reference>& references) {
    for (const auto& reference : references) {
      if (reference.is_credential && !through_credential[reference.model]) {
        through_credential[reference.model] = true;
        pending.push_back(reference.model);
      }
    }
  };
  reach_through_credential(from_operations);
  for (const auto& references : from_model) reach_through_credential(references);
  while (!pending.empty()) {
    const std::size_t model = pending.back();
    pending.pop_back();
    for (const auto& reference : from_model[model]) {
      if (!through_credential[reference.model]) {
        through_credential[reference.model] = true;
        pending.push_back(reference.model);
      }
    }
  }

  // Reached plainly: from an operation's plain schemas, or from a model that is shown as it is
  // (one no credential reaches, and each model reached plainly), through plain references.
  std::vector<bool> plainly(count);
  const auto reach_plainly = [&](const std::vector<Reference>& references) {
    for (const auto& reference : references) {
      if (!reference.is_credential && !named[reference.model] && !plainly[reference.model]) {
        plainly[reference.model] = true;
        pending.push_back(reference.model);
      }
    }
  };
  reach_plainly(from_operations);
  for (std::size_t i = 0; i < count; ++i) {
    if (!named[i] && !through_credential[i]) reach_plainly(from_model[i]);
  }
  while (!pending.empty()) {
    const std::size_t model = pending.back();
    pending.pop_back();
    reach_plainly(from_model[model]);
  }

  std::vector<bool> credential(count);
  for (std::size_t i = 0; i < count; ++i) credential[i] = named[i] || (through_credential[i] && !plainly[i]);
  return credential;
}

bool portal_operation_needs_redaction(const boost::json::value& operation) {
  Finder finder;
  walk_operation(operation, finder);
  return finder.found;
}

void redact_portal_operation(boost::json::value& operation) {
  Redactor redactor;
  walk_operation(operation, redactor);
}

// A credential model is under its own name when that is a credential name, else under none known.
CredentialName model_credential_name(const boost::json::value& model, bool is_credential) {
  if (!is_credential) return std::nullopt;
  return credential_name_of(model).value_or(std::string_view());
}

bool portal_model_needs_redaction(const boost::json::value& model, bool is_credential) {
  const auto* schema = member(model, "schema");
  if (schema == nullptr) return false;
  Finder finder;
  walk_schema(*schema, model_credential_name(model, is_credential), finder);
  return finder.found;
}

void redact_portal_model(boost::json::value& model, bool is_credential) {
  auto* object = model.if_object();
  auto* schema = object == nullptr ? nullptr : object->if_contains("schema");
  if (schema == nullptr) return;
  const CredentialName name = model_credential_name(model, is_credential);
  Redactor redactor;
  walk_schema(*schema, name, redactor);
}

}  // namespace vuru::core::document_exchange
