#pragma once
// The component names of the OpenAPI 3.1 export. OpenAPI 3.x admits only ^[a-zA-Z0-9._-]+$ as the
// key of a component, while the document model keeps model names as the source wrote them: a .NET
// generic type "ODataQueryOptions[AbaDetails]", a Java one "Result«User»", a name with blanks or
// in Chinese. Such a model is exported under a name made of its own: ASCII letters, digits, ".",
// "_" and "-" stay; another letter or digit becomes "u" and its code point in upper-case hex
// ("用户" gives "u7528u6237"); every run of other characters becomes one "_", none at either end
// ("ODataQueryOptions[AbaDetails]" gives "ODataQueryOptions_AbaDetails"); nothing left gives
// "model". A name some model already has, or one given before, takes "_2", "_3"... Names that
// are valid keep themselves, so they win over made ones.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <unordered_map>

namespace vuru::core::document_exchange {

class ComponentNames {
 public:
  // The names of the workspace's `schemas` list, in list order; a name that is not text or is
  // blank is left out, as the export leaves its model out.
  explicit ComponentNames(const boost::json::array& models);

  // The component name of a model name (the model name itself when it is valid or unknown).
  std::string_view component_name(std::string_view model) const;

  // Points every "$ref" of `schema` and its subschemas that names a renamed model
  // ("#/components/schemas/<name>", the name percent- and pointer-escaped or not, with or without
  // a pointer further into it) at the new name, and the same in a discriminator's `mapping`,
  // whose values may also be bare model names. References into examples and other data are left.
  void rewrite_references(boost::json::value& schema) const;

 private:
  std::unordered_map<std::string, std::string> renamed_;  // only the names that change
};

// Whether `name` is admitted as the key of an OpenAPI 3.x component.
bool is_valid_component_name(std::string_view name) noexcept;

}  // namespace vuru::core::document_exchange
