/*
 * Finds or builds the example value of a media type. media_type_example tries the examples the
 * document gives in a fixed order, then lets example_from_schema walk the schema and make
 * placeholders. Two pieces of state run through all branches of that walk: the stack of references
 * being expanded, which stops cycles, and the budget, which bounds the number of nodes. An empty
 * optional from the walk means that nothing could be made, and the enclosing object, array or
 * merge goes on without that part.
 */
#include "core/document_exchange/examples.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/credentials/names.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/values.hpp"

namespace vuru::core::document_exchange {
namespace {

constexpr std::string_view kExampleEmail = "user@example.com";

// The members example generation looks at, found in one pass over the schema.
struct SchemaMembers {
  const boost::json::value* example = nullptr;
  const boost::json::value* default_value = nullptr;
  const boost::json::value* const_value = nullptr;
  const boost::json::value* enum_values = nullptr;
  const boost::json::value* ref = nullptr;
  const boost::json::value* all_of = nullptr;
  const boost::json::value* one_of = nullptr;
  const boost::json::value* any_of = nullptr;
  const boost::json::value* type = nullptr;
  const boost::json::value* format = nullptr;
  const boost::json::value* items = nullptr;
  const boost::json::value* properties = nullptr;
};

// Ties each keyword to the slot that receives it. A new keyword needs a member in SchemaMembers, a
// row here and a larger array size.
constexpr std::array<std::pair<std::string_view, const boost::json::value* SchemaMembers::*>, 12> kSchemaMembers = {{
    {"example", &SchemaMembers::example},
    {"default", &SchemaMembers::default_value},
    {"const", &SchemaMembers::const_value},
    {"enum", &SchemaMembers::enum_values},
    {"$ref", &SchemaMembers::ref},
    {"allOf", &SchemaMembers::all_of},
    {"oneOf", &SchemaMembers::one_of},
    {"anyOf", &SchemaMembers::any_of},
    {"type", &SchemaMembers::type},
    {"format", &SchemaMembers::format},
    {"items", &SchemaMembers::items},
    {"properties", &SchemaMembers::properties},
}};

// A boolean schema, or any other value that is not an object, leaves every slot null, so the walk
// falls through to its last two returns. The slots point into the document and must not outlive
// it.
SchemaMembers schema_members(const boost::json::value& schema) {
  SchemaMembers found;
  const auto* object = schema.if_object();
  if (object == nullptr) return found;
  for (const auto& m : *object) {
    const std::string_view key = m.key();
    for (const auto& [name, slot] : kSchemaMembers) {
      if (key == name) {
        found.*slot = &m.value();
        break;
      }
    }
  }
  return found;
}

// The values are constants, not the current time or random ids, so the same schema gives the same
// example on every import. A missing or unlisted format gives "string".
boost::json::value string_placeholder(const SchemaMembers& schema) {
  const std::string_view format =
      schema.format != nullptr && schema.format->is_string() ? std::string_view(schema.format->get_string()) : std::string_view();
  if (format == "date-time") return "2026-01-01T00:00:00Z";
  if (format == "date") return "2026-01-01";
  if (format == "email") return boost::json::string_view(kExampleEmail.data(), kExampleEmail.size());
  if (format == "uuid") return "00000000-0000-4000-8000-000000000000";
  return "string";
}

}  // namespace

bool ExampleBudget::take() {
  if (example_left == 0) return false;
  // Both limits are tested before either is lowered, so a refusal costs nothing: with 5 nodes left
  // for the example and 0 for the run, the 5 stay.
  if (run_left != nullptr) {
    if (*run_left == 0) return false;
    --*run_left;
  }
  --example_left;
  return true;
}

bool is_sensitive_property_name(std::string_view name) { return credentials::is_credential_name(name); }

CoreResult<std::optional<ExampleChoice>> media_type_example(const boost::json::value& root, const boost::json::value& media_type,
                                                            const boost::json::value& schema, std::string_view fallback_label,
                                                            std::size_t* run_budget) {
  if (const auto* examples = object_member(media_type, "examples"); examples != nullptr && !examples->empty()) {
    const auto& first = *examples->begin();  // members are held in key order
    // A failed resolution is returned as an error; the later sources are not tried in its place.
    VURU_TRY(entry, resolve_reference_target(root, first.value()));
    const auto* value = member(*entry, "value");
    // An entry {"value": {"id": 1}} yields {"id": 1}; an entry without `value` is itself taken as
    // the example.
    return std::optional<ExampleChoice>(ExampleChoice{std::string(first.key()), value != nullptr ? *value : *entry, false});
  }
  if (const auto* example = member(media_type, "example")) {
    return std::optional<ExampleChoice>(ExampleChoice{std::string(fallback_label), *example, false});
  }
  if (const auto* example = member(schema, "example")) {
    return std::optional<ExampleChoice>(ExampleChoice{std::string(fallback_label), *example, false});
  }
  // In a schema `examples` is a plain list, unlike the named entries of a media type, so its first
  // element is used directly under the fallback label.
  if (const auto* examples = array_member(schema, "examples"); examples != nullptr && !examples->empty()) {
    return std::optional<ExampleChoice>(ExampleChoice{std::string(fallback_label), examples->front(), false});
  }
  // The path and the node count start afresh for each example, while `run_budget` keeps falling
  // across calls. At full size, 2,000,000 / 10,000 = 200 generated examples use up the import's
  // share.
  ReferencePath references;
  ExampleBudget budget;
  budget.run_left = run_budget;
  auto generated = example_from_schema(root, schema, std::nullopt, 0, references, budget);
  // Nothing generated is a success without an example, not an error.
  if (!generated) return std::optional<ExampleChoice>();
  return std::optional<ExampleChoice>(ExampleChoice{std::string(kGeneratedExampleLabel), std::move(*generated), true});
}

std::optional<boost::json::value> example_from_schema(const boost::json::value& root, const boost::json::value& schema,
                                                      std::optional<std::string_view> property_name, int depth,
                                                      ReferencePath& references, ExampleBudget& budget) {
  // Every node counts, the nulls below the depth limit included. Once the budget is spent
  // nothing more is made: properties are left out, arrays stay empty.
  if (!budget.take()) return std::nullopt;
  // Counting starts at 0, so levels 0 to 8 are expanded and level 9 becomes null. References,
  // `allOf` parts and alternatives each add a level too, not only nested properties.
  if (depth > kMaxExampleDepth) return boost::json::value(nullptr);
  // Must stay ahead of the lookups below, so that an `example` or `default` written on a
  // credential property is masked instead of copied.
  if (property_name && is_sensitive_property_name(*property_name)) {
    return boost::json::value(boost::json::string_view(kRedactedValue.data(), kRedactedValue.size()));
  }
  const SchemaMembers found = schema_members(schema);
  // Presence decides, not content: `"default": null` gives null and ends the search.
  for (const auto* given : {found.example, found.default_value, found.const_value}) {
    if (given != nullptr) return *given;
  }
  if (found.enum_values != nullptr && found.enum_values->is_array() && !found.enum_values->get_array().empty()) {
    return found.enum_values->get_array().front();
  }
  if (found.ref != nullptr && found.ref->is_string()) {
    const std::string_view text = found.ref->get_string();
    // Only a reference still open on this path counts as a cycle. If `Node` has a property `next`
    // that refers to `Node`, expanding the reference gives {"next": {}}; two sibling properties
    // naming the same schema are both expanded.
    if (std::find(references.begin(), references.end(), text) != references.end()) {
      return boost::json::value(boost::json::object());
    }
    references.push_back(text);
    std::optional<boost::json::value> result;
    // A target that cannot be resolved leaves the result empty instead of raising an error. The
    // pop below has to run in that case too, or later siblings would take the text for a cycle.
    if (auto target = resolve_reference_target(root, schema)) {
      result = example_from_schema(root, **target, property_name, depth + 1, references, budget);
    }
    references.pop_back();
    return result;
  }
  if (found.all_of != nullptr && found.all_of->is_array()) {
    boost::json::object merged;
    for (const auto& part : found.all_of->get_array()) {
      auto value = example_from_schema(root, part, property_name, depth + 1, references, budget);
      if (!value || !value->is_object()) continue;
      // A later part wins for a shared key: {"id": 0, "name": "string"} followed by {"id":
      // "string"} merges to {"id": "string", "name": "string"}. Parts that yield no object add
      // nothing.
      for (auto& m : value->get_object()) merged[m.key()] = std::move(m.value());
    }
    return boost::json::value(sort_object(std::move(merged)));
  }
  // Only the first alternative is tried, `oneOf` before `anyOf`; if it yields nothing, the others
  // are not consulted.
  for (const auto* options : {found.one_of, found.any_of}) {
    if (options != nullptr && options->is_array() && !options->get_array().empty()) {
      return example_from_schema(root, options->get_array().front(), property_name, depth + 1, references, budget);
    }
  }
  std::string_view type;
  if (found.type != nullptr && found.type->is_string()) {
    type = found.type->get_string();
  } else if (found.properties != nullptr) {
    // Properties without a textual type are enough to treat the schema as an object.
    type = "object";
  }
  if (type == "null") return boost::json::value(nullptr);
  if (type == "boolean") return boost::json::value(true);
  if (type == "integer") return boost::json::value(std::uint64_t{0});
  if (type == "number") return boost::json::value(0.0);
  if (type == "string") return string_placeholder(found);
  if (type == "array") {
    boost::json::array out;
    if (found.items != nullptr) {
      // One element stands for the whole list; without a value for it the array stays empty.
      if (auto value = example_from_schema(root, *found.items, property_name, depth + 1, references, budget)) {
        out.push_back(std::move(*value));
      }
    }
    return boost::json::value(std::move(out));
  }
  if (type == "object") {
    boost::json::object out;
    if (found.properties != nullptr && found.properties->is_object()) {
      const auto& properties = found.properties->get_object();
      out.reserve(properties.size());
      // The properties' keys are distinct, so each is placed once.
      for (const auto& property : properties) {
        auto value = example_from_schema(root, property.value(), std::string_view(property.key()), depth + 1,
                                         references, budget);
        // A property without a value is left out, which differs from one whose example is null.
        if (value) out.emplace(property.key(), std::move(*value));
      }
    }
    return boost::json::value(std::move(out));
  }
  // The schema `true` admits anything, so an empty object will do; `false` and a schema that gives
  // no hint yield nothing.
  if (schema.is_bool() && schema.get_bool()) return boost::json::value(boost::json::object());
  return std::nullopt;
}

}  // namespace vuru::core::document_exchange
