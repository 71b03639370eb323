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
// The import gives its models these names (adopt_component_names), so that a document comes back
// from its export under the names it went with; the export renames what a workspace holds from
// before that, or from the client. A made name is cut to fit the length a workspace admits for a
// model name (kMaxModelNameCharacters, its number included).

#include <boost/json/array.hpp>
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

  // The component name of a model name (the model name itself when it is valid or unknown).
  std::string_view component_name(std::string_view model) const;
  bool renames_any() const noexcept { return !renamed_.empty(); }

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
  std::unordered_map<std::string, std::string> renamed_;  // only the names that change
};

// Renames each model of an imported workspace whose name is no valid component name to its
// component name, and points every reference of the stored schemas (models, request and response
// schemas, the items of every field list, the "schema_refs" a credential field keeps of the
// models it was read from) at the new names; a name that references give and no model has (for
// which the save makes a placeholder model) is made one too.
void adopt_component_names(boost::json::value& document);

// Whether `name` is admitted as the key of an OpenAPI 3.x component.
bool is_valid_component_name(std::string_view name) noexcept;

}  // namespace vuru::core::document_exchange
