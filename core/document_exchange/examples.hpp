#pragma once
// Examples of OpenAPI media types: the document's own examples first, else a value generated
// from the schema with placeholders by type and format, bounded in depth, in recursion (a
// reference set per path of descent) and in breadth (node budgets per example and per import),
// and with credential-like properties masked.

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

inline constexpr int kMaxExampleDepth = 8;
// Nodes one generated example may hold, and all generated examples of one import together.
inline constexpr std::size_t kExampleNodeBudget = 10'000;
inline constexpr std::size_t kImportExampleNodeBudget = 2'000'000;
inline constexpr std::string_view kGeneratedExampleLabel = "根据 Schema 生成";
inline constexpr std::string_view kRedactedValue = "<redacted>";

// The remaining nodes of one example and of the whole run (shared across examples).
struct ExampleBudget {
  std::size_t example_left = kExampleNodeBudget;
  std::size_t* run_left = nullptr;  // null: no run budget
  bool take();
};

struct ExampleChoice {
  std::string label;
  boost::json::value value;
  bool generated = false;
};

// Whether a property name names a credential (core/credentials/names.hpp).
bool is_sensitive_property_name(std::string_view name);

CoreResult<std::optional<ExampleChoice>> media_type_example(const boost::json::value& root, const boost::json::value& media_type,
                                                            const boost::json::value& schema, std::string_view fallback_label,
                                                            std::size_t* run_budget = nullptr);

// The reference texts being expanded on the current path of descent (at most the depth limit);
// the texts live in the document.
using ReferencePath = std::vector<std::string_view>;

std::optional<boost::json::value> example_from_schema(const boost::json::value& root, const boost::json::value& schema,
                                                      std::optional<std::string_view> property_name, int depth,
                                                      ReferencePath& references, ExampleBudget& budget);

}  // namespace vuru::core::document_exchange
