// Typed wrapper of the toolbox command: one run of one tool.
import { invoke, type IpcResult } from "./bridge";

export interface ToolboxExecuteRequest {
  tool_id: string;
  operation: string;
  input: string;
  secondary: string;
  secret: string;
  options: Record<string, string | number | boolean>;
}

export interface ToolboxExecuteResponse {
  tool_id: string;
  operation: string;
  output: string;
  data: unknown;
  warnings: string[];
  elapsed_microseconds: number;
}

export function executeTool(request: ToolboxExecuteRequest): Promise<IpcResult<ToolboxExecuteResponse>> {
  return invoke<ToolboxExecuteResponse>("toolbox_execute", { request });
}
