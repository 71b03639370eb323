#pragma once
// The component names of the OpenAPI 3.1 export. OpenAPI 3.x admits only ^[a-zA-Z0-9._-]+$ as the
// key of a component, while sources and the document model name models otherwise: a .NET generic
// type "ODataQueryOptions[AbaDetails]", a Java one "Result«User»", a name with blanks or in
// Chinese. Such a model gets a name made of its own: ASCII letters, digits, ".", "_" and "-" stay;
// another letter or digit becomes "u" and its code point in upper-case hex ("用户" gives
// "u7528u6237"); every run of other characters becomes one "_", none at either end
// ("ODataQueryOptions[AbaDetails]" gives "ODataQueryOptions_AbaDetails"); nothing left gives
// "model". A name some model already has, or one given before, compared ASCII case-insensitively
// as the merge compares model names, takes "_2", "_3"... ("0   status" and "0 status" give
// "0_status" and "0_status_2"). Names that are valid keep themselves, so they win over made ones.
//
// The numbers go by the names' byte order, so a workspace gets the same component names whatever
// order its models stand in. A made name is cut to the length a workspace admits for a model name
// (kMaxModelNameCharacters, its number included).
//
// The workspace keeps the names the source gave. The export records the model name of each
// component it renamed under components."x-vexlin-model-names", and the import of such a document
// gives those names back (restore_model_names), so that it exports to the same text again.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vuru::core::document_exchange {

// The most characters of a model name the workspace check admits.
inline constexpr std::size_t kMaxModelNameCharacters = 128;

class ComponentNames {
 public:
  // The names of the workspace's `schemas` list, in list order, then `referenced` (names that
  // references give and no model has); a name that is not text or is blank is left out, as the
  // export leaves its model out.
  explicit ComponentNames(const boost::json::array& models, const std::vector<std::string>& referenced = {});
  // The names that turn component names back into the model names they were made of.
  static ComponentNames restoring(std::unordered_map<std::string, std::string> component_to_model);

  // The component name of a model name (the model name itself when it is valid or unknown).
  std::string_view component_name(std::string_view model) const;
  bool renames_any() const noexcept { return !renamed_.empty(); }
  // The extension member that records them: each new name with the name it was made of, sorted.
  boost::json::object model_names() const;

  // Points every "$ref" of `schema` that names a renamed model ("#/components/schemas/<name>", the
  // name percent- and pointer-escaped or not, with or without a pointer further into it) at the
  // new name, and the same in a discriminator's `mapping`, whose values may also be bare model
  // names. A "$ref" counts wherever the workspace check reads one: in subschemas, extension
  // members and unknown keywords, not inside data (`default`, `enum`, `const`, `example`,
  // `examples`).
  void rewrite_references(boost::json::value& schema) const;
  // A reference text pointed at the new name as rewrite_references does; empty when it names no
  // renamed model.
  std::string renamed_reference(std::string_view text) const;

 private:
  ComponentNames() = default;

  std::unordered_map<std::string, std::string> renamed_;  // only the names that change
  bool is_restoring_ = false;                             // new names are model names, escaped in references
};

// The member of an export's `components` that records the model names of renamed components.
inline constexpr std::string_view kModelNamesExtension = "x-vexlin-model-names";

// Gives the models of the workspace imported from `source` back the names its
// components."x-vexlin-model-names" records for their component names, and points every
// reference of the stored schemas (models, request and response schemas, the items of every field
// list, the "schema_refs" a credential field keeps of the models it was read from) at them. A
// recorded name is taken only where it is text a model name may be and no other model has it.
void restore_model_names(const boost::json::value& source, boost::json::value& document);

// Whether `name` is admitted as the key of an OpenAPI 3.x component.
bool is_valid_component_name(std::string_view name) noexcept;

}  // namespace vuru::core::document_exchange
