/*
 * Builds the JSON form of a local document workspace by direct assignment, summary values first
 * and the canonical document content last, where the other records of this module describe
 * themselves with field tables.
 */
#include "core/api_document/rest_bodies.hpp"

#include "core/api_document/model.hpp"
#include "core/api_document/service.hpp"

namespace vuru::core::api_document {

boost::json::object workspace_view_json(const DocumentWorkspaceView& view) {
  boost::json::object out;
  // A Boost.JSON object keeps insertion order, so moving an assignment moves its key.
  out["project_id"] = view.project_id.to_string();
  out["local_revision"] = view.local_revision;
  out["workspace_plaintext_hash"] = view.workspace_plaintext_hash;
  out["workspace_size"] = view.workspace_size;
  out["group_count"] = view.group_count;
  out["operation_count"] = view.operation_count;
  out["schema_count"] = view.schema_count;
  out["modified_at"] = view.modified_at;
  out["dirty"] = view.dirty;
  out["content"] = canonicalize_json(view.content);
  return out;
}

}  // namespace vuru::core::api_document
