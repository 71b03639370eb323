#pragma once
// The document commands that bring files and captures into a project's document and write it
// out: document_import_preflight, document_import_apply, document_capture_import,
// document_export and document_snippet_generate.
//
// Files are named by the page but must have been picked by the user: an import source in an open
// dialog, an export target in a save dialog (DocumentContext::dialog_grants), and neither may lie in the
// client's data folder or the content workspace.

#include <boost/asio/awaitable.hpp>

#include <filesystem>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "desktop/app_state/dialog_grants.hpp"
#include "desktop/commands/document_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

namespace document_commands {

// DOCUMENT_EXCHANGE_PATH_NOT_CHOSEN (VALIDATION) unless `path` was picked in a dialog of `kind`
// and lies outside the data folder and the content workspace.
core::Result<void, core::CommandError> require_chosen_file(const DocumentContext& context, DialogPathKind kind,
                                                           const std::filesystem::path& path);
// Whether `path` (resolved as far as it exists) lies at or below `folder`.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace document_commands

boost::asio::awaitable<void> document_import_preflight(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_import_apply(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_capture_import(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_export(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_snippet_generate(const DocumentContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
