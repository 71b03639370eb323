// Runs one tool through `toolbox_execute`: builds the request from a panel's fields, checks the
// input size first, and turns failures into the error object the panel shows in place.
import { executeTool, type ToolboxExecuteRequest, type ToolboxExecuteResponse } from "../../ipc/toolbox_commands";
import { appliesTo, optionSlot, type ToolDefinition } from "./catalogue";

export type OptionValue = string | number | boolean;

/** What a tool panel edits: the request's texts, the operation and the options. */
export interface ToolFields {
  operation: string;
  input: string;
  secondary: string;
  secret: string;
  options: Record<string, OptionValue>;
}

export type { ToolboxExecuteRequest, ToolboxExecuteResponse } from "../../ipc/toolbox_commands";

/** A tool panel's error: a code and a message, no category. */
export interface ToolError {
  code: string;
  message: string;
}

export type ToolRun = { ok: true; value: ToolboxExecuteResponse } | { ok: false; error: ToolError };

export const TOOL_FAILED_CODE = "TOOLBOX_OPERATION_FAILED";
/** The command's own limit on input, secondary and secret together. */
export const MAX_TOOL_INPUT_BYTES = 8 * 1024 * 1024;
export const INPUT_TOO_LARGE = "工具输入总大小不能超过 8 MiB";
/** Pictures the panel reads from a file. */
export const MAX_PICTURE_BYTES = 10 * 1024 * 1024;
export const PICTURE_TOO_LARGE = "图片不能超过 10 MiB";

export function defaultFailureText(tool: ToolDefinition): string {
  return tool.extended ? "扩展工具执行失败" : "开发者工具执行失败";
}

export function buildRequest(tool: ToolDefinition, fields: ToolFields): ToolboxExecuteRequest {
  const panel = tool.panel;
  const text = (field: { ops?: string[] } | undefined, value: string) =>
    field !== undefined && appliesTo(field, fields.operation) ? value : "";
  const options: Record<string, OptionValue> = {};
  for (const option of panel.options) {
    if (!appliesTo(option, fields.operation)) continue;
    const value = fields.options[optionSlot(option)] ?? option.initial;
    options[option.key] = option.kind === "select" && option.numeric ? Number(value) : value;
  }
  return {
    tool_id: tool.id,
    operation: fields.operation,
    input: text(panel.input, fields.input),
    secondary: text(panel.secondary, fields.secondary),
    secret: text(panel.secret, fields.secret),
    options,
  };
}

const encoder = new TextEncoder();

export function requestInputBytes(request: ToolboxExecuteRequest): number {
  return encoder.encode(request.input).length + encoder.encode(request.secondary).length + encoder.encode(request.secret).length;
}

export async function runTool(tool: ToolDefinition, fields: ToolFields): Promise<ToolRun> {
  const request = buildRequest(tool, fields);
  if (requestInputBytes(request) > MAX_TOOL_INPUT_BYTES) {
    return { ok: false, error: { code: TOOL_FAILED_CODE, message: INPUT_TOO_LARGE } };
  }
  const result = await executeTool(request);
  if (result.ok) return result;
  const failure = result.failure;
  if (failure.kind === "command") return { ok: false, error: { code: failure.error.code, message: failure.error.message } };
  const message = failure.message.trim() !== "" ? failure.message : defaultFailureText(tool);
  return { ok: false, error: { code: TOOL_FAILED_CODE, message } };
}

const PICTURE_ADDRESS = /^data:image\/(png|jpeg|gif|webp|bmp|x-icon|svg\+xml);base64,[A-Za-z0-9+/]+={0,2}$/;

/** The text as a picture address for an `<img>`, when it is a Base64 data address of a picture. */
export function pictureAddress(text: unknown): string | null {
  return typeof text === "string" && PICTURE_ADDRESS.test(text) ? text : null;
}

/** Reads a picture file as a data address; the size is checked before anything is read. */
export function readPicture(file: Blob): Promise<{ ok: true; value: string } | { ok: false; message: string }> {
  if (file.size > MAX_PICTURE_BYTES) return Promise.resolve({ ok: false, message: PICTURE_TOO_LARGE });
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve({ ok: true, value: String(reader.result ?? "") });
    reader.onerror = () => resolve({ ok: false, message: "图片读取失败" });
    reader.readAsDataURL(file);
  });
}
