#pragma once
// The two importers: a parsed OpenAPI 3.x or Swagger 2.0 document into a document workspace of
// one project, with the importer's warnings. Lenient: whatever does not fit is skipped; only a
// root or paths of the wrong type and unresolvable references fail.

#include <boost/json/value.hpp>

#include <string>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

struct ConvertedDocument {
  boost::json::value document;
  std::vector<std::string> warnings;
};

inline constexpr std::string_view kSwaggerWarning = "Swagger 2.0 已转换为 OpenAPI 3.1 兼容的本地文档模型。";

CoreResult<ConvertedDocument> import_openapi3(const Uuid& project_id, const boost::json::value& root);
CoreResult<ConvertedDocument> import_swagger2(const Uuid& project_id, const boost::json::value& root);

}  // namespace vuru::core::document_exchange
