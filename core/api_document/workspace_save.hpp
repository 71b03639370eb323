#pragma once
// What a save stores of a document workspace, apart from where it goes: the headers and examples
// made fit to keep, a placeholder model for each referenced model the workspace lacks, the
// validation and the canonical text within its size bound. ApiDocumentService::save_workspace
// stores the result; the import preflight runs the same steps on the converted document, so that
// whatever a save would refuse is refused before anything is written, with the same error.

#include <boost/json/value.hpp>

#include <cstddef>
#include <string>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::api_document {

inline constexpr std::size_t kMaxWorkspaceBytes = 64 * 1024 * 1024;

struct PreparedWorkspace {
  boost::json::value content;  // an object holding the groups, operations and schemas arrays
  std::string canonical_text;  // 1 to kMaxWorkspaceBytes bytes
};

// The workspace as a save of project `project_id` would store it, or the first failure: a client
// error (API_DOCUMENT_CLIENT_ERROR) with the message of the failing check.
CoreResult<PreparedWorkspace> prepare_workspace_for_save(const Uuid& project_id, boost::json::value workspace);

}  // namespace vuru::core::api_document
