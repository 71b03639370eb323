// The document service's import and export: the file conversion and rendering live in
// document_exchange; these bind them to this service's workspace load and save.

#include "core/api_document/service.hpp"

#include "core/api_document/import_apply.hpp"
#include "core/common/outside_writes.hpp"

namespace vuru::core::api_document {

CoreResult<DocumentImportPreview> ApiDocumentService::preview_import(const Uuid& project_id,
                                                                     std::string_view path) const {
  // The namespace qualifier is needed: inside the class, a plain preview_import would find this
  // member first and call itself without end.
  return api_document::preview_import(project_id, path);
}

CoreResult<DocumentImportResult> ApiDocumentService::apply_import(const Uuid& account_id, const Uuid& project_id,
                                                                  std::string_view path, DocumentImportMode mode) const {
  // Both callbacks capture the ids by reference, so they are valid only until this call returns;
  // the converter must not keep them. Binding them to this service's load and save means a merge
  // reads and writes the workspace of the same account and project.
  const LoadWorkspace load = [&] { return load_workspace(account_id, project_id); };
  const SaveWorkspace save = [&](boost::json::value content) {
    return save_workspace(account_id, project_id, std::move(content));
  };
  return api_document::apply_import(project_id, path, mode, load, save);
}

CoreResult<document_exchange::DocumentExportResult> ApiDocumentService::export_document(
    const Uuid& account_id, const Uuid& project_id, std::string_view path,
    document_exchange::DocumentExportFormat format) const {
  const LoadWorkspace load = [&] { return load_workspace(account_id, project_id); };
  // Only a load callback is passed, so the export gets no means here of saving the workspace.
  return api_document::export_document(path, format, load, outside_write_notes_folder(workspace_->app_data_folder()));
}

}  // namespace vuru::core::api_document
