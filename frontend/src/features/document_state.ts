// A project's API document state in one line, for the project list.
import type { DocumentProjectOverview } from "../ipc/document_commands";

/** The state as the list shows it: whether the Server has a document, and this device's copy. */
export function documentStateLine(state: DocumentProjectOverview): string {
  const server = state.server;
  if (server === null || !server.available || server.document_id === null) return "API 文档：未创建";
  const parts = [`API 文档：修订 ${server.document_revision ?? "—"}`];
  const workspace = state.workspace;
  if (workspace === null) parts.push("本设备无工作区");
  else parts.push(`${workspace.operation_count} 个接口${workspace.dirty ? "（有未建检查点的修改）" : ""}`);
  if (state.local_published_version_id !== null) parts.push("已发布");
  return parts.join(" · ");
}
