// Failures whose code says more than their message: the message stays as the service gave it, and
// the window adds what it means here and what to do next.
import type { ExecutionRoute } from "../ipc/capture_commands";

const NOT_FOUND = "NOT_FOUND";

/** A request sent through the public address first asks the service for a ticket for the
 * project; a service that does not find it answers "not found". */
export function sendFailureText(error: { code?: string; message: string }, route: ExecutionRoute): string {
  if (route !== "VURU_PUBLIC" || error.code !== NOT_FOUND) return error.message;
  return `${error.message}：服务器没有为这个项目签发经公网发送的凭证（项目可能已在服务器上删除，或服务器不提供经公网发送）。可以改用“本机直连”发送，或刷新项目列表后再试。`;
}

/** Creating something under a project the service no longer knows. */
export function projectWriteFailureText(error: { code?: string; message: string }): string {
  if (error.code !== NOT_FOUND) return error.message;
  return `${error.message}：服务器上找不到这个项目或它的域名，请刷新项目列表，确认项目和域名仍然存在后再试。`;
}
