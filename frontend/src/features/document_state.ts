// Readings of a project's API document state that the pages share.
import type { DocumentProjectOverview, ProjectApiDocument } from "../ipc/document_commands";

/** Whether reading a project's document state failed only because the Server holds no document
 * for it: the service answers "not found" for a project whose document was never created. */
export function documentNotCreated(error: { code?: string } | null | undefined): boolean {
  return error != null && error.code === "NOT_FOUND";
}

/**
 * Whether the Server has created the project's document: a record of an available document with
 * its id and a document revision (the desktop program treats a record without one as not created).
 */
export function documentCreated(server: ProjectApiDocument | null | undefined): boolean {
  return server != null && server.available && server.document_id !== null && server.document_revision !== null;
}

/** The state as the list shows it: whether the Server has a document, and this device's copy. */
export function documentStateLine(state: DocumentProjectOverview): string {
  const server = state.server;
  if (server === null || !documentCreated(server)) return "API 文档：未创建";
  const parts = [`API 文档：修订 ${server.document_revision}`];
  const workspace = state.workspace;
  if (workspace === null) parts.push("本设备无工作区");
  else parts.push(`${workspace.operation_count} 个接口${workspace.dirty ? "（有未建检查点的修改）" : ""}`);
  if (state.local_published_version_id !== null) parts.push("已发布");
  return parts.join(" · ");
}
