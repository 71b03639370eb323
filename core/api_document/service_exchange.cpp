// The document service's import and export: the file conversion and rendering live in
// document_exchange; these bind them to this service's workspace load and save.

#include "core/api_document/service.hpp"
#include "core/document_exchange/import_apply.hpp"

namespace vuru::core::api_document {

CoreResult<document_exchange::DocumentImportPreview> ApiDocumentService::preview_import(const Uuid& project_id,
                                                                                        std::string_view path) const {
  return document_exchange::preview_import(project_id, path);
}

CoreResult<document_exchange::DocumentImportResult> ApiDocumentService::apply_import(
    const Uuid& account_id, const Uuid& project_id, std::string_view path,
    document_exchange::DocumentImportMode mode) const {
  const document_exchange::LoadWorkspace load = [&] { return load_workspace(account_id, project_id); };
  const document_exchange::SaveWorkspace save = [&](boost::json::value content) {
    return save_workspace(account_id, project_id, std::move(content));
  };
  return document_exchange::apply_import(project_id, path, mode, load, save);
}

CoreResult<document_exchange::DocumentExportResult> ApiDocumentService::export_document(
    const Uuid& account_id, const Uuid& project_id, std::string_view path,
    document_exchange::DocumentExportFormat format) const {
  const document_exchange::LoadWorkspace load = [&] { return load_workspace(account_id, project_id); };
  return document_exchange::export_document(path, format, load);
}

}  // namespace vuru::core::api_document
