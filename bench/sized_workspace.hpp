#pragma once
// A valid API document workspace whose canonical text is about `bytes` long: operations of ~4.2 KB
// each, their descriptions filled with `fill`.

#include <boost/json.hpp>

#include <cstddef>
#include <string>

#include "core/api_document/model.hpp"
#include "core/common/uuid.hpp"

namespace vuru::bench {

inline boost::json::value sized_workspace(const core::Uuid& project, std::size_t bytes, char fill) {
  auto ws = core::api_document::default_workspace(project);
  auto& operations = ws.get_object()["operations"].get_array();
  const std::string description(4096, fill);
  for (std::size_t i = 0; i * 4200 < bytes; ++i) {
    boost::json::object op;
    op["id"] = "op-" + std::to_string(i);
    op["name"] = "Operation " + std::to_string(i);
    op["group_id"] = "default";
    op["method"] = "GET";
    op["path"] = "/items/" + std::to_string(i);
    op["description"] = description;
    operations.push_back(std::move(op));
  }
  return ws;
}

}  // namespace vuru::bench
