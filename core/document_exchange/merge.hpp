#pragma once
// Merging a converted import into the current document workspace: groups matched by name
// (ASCII case ignored), operations replaced by method and path, schemas by name; every other
// member of the current workspace is kept.

#include <boost/json/value.hpp>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

CoreResult<boost::json::value> merge_import(const Uuid& project_id, const boost::json::value& current,
                                            const boost::json::value& imported);

}  // namespace vuru::core::document_exchange
