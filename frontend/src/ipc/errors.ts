// Turns a failed call into the error object a store keeps and a page shows. A command's own
// CommandError passes through; a bare refusal (a text, or anything without code and message)
// becomes an error object with the refusal's own text, or else the store's default message.
import type { CommandError, IpcFailure } from "./bridge";

/** A command's answer, or its failure in the caller's words. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: CommandError };

export interface ErrorDefaults {
  category: string;
  code: string;
  message: string;
  retryable: boolean;
}

/** The frame's default for `app`, `realtime` and `notifications`. */
export const UNKNOWN_ERROR: ErrorDefaults = {
  category: "INTERNAL",
  code: "UNKNOWN_ERROR",
  message: "客户端发生未知错误",
  retryable: false,
};

/** The default of the `update` store. */
export const UPDATE_ERROR: ErrorDefaults = {
  category: "DESKTOP",
  code: "UPDATE_OPERATION_FAILED",
  message: "客户端更新操作失败",
  retryable: true,
};

/** The default of the `settings` store. */
export const SETTINGS_ERROR: ErrorDefaults = {
  category: "INTERNAL",
  code: "UNKNOWN_ERROR",
  message: "桌面设置操作失败",
  retryable: false,
};

/** The default of the `control-plane` store and the project pages. */
export const CONTROL_PLANE_ERROR: ErrorDefaults = {
  category: "INTERNAL",
  code: "UNKNOWN_ERROR",
  message: "控制平面操作失败",
  retryable: false,
};

/** The default of the `network` store and the request debugger page. */
export const CAPTURE_ERROR: ErrorDefaults = {
  category: "CAPTURE",
  code: "CAPTURE_OPERATION_FAILED",
  message: "请求调试器操作失败",
  retryable: false,
};

/** The default of the release history page. */
export const RELEASE_HISTORY_ERROR: ErrorDefaults = {
  category: "NETWORK",
  code: "CLIENT_RELEASE_HISTORY_FAILED",
  message: "暂时无法读取更新日志，请稍后重试",
  retryable: true,
};

export function toCommandError(failure: IpcFailure, defaults: ErrorDefaults): CommandError {
  if (failure.kind === "command") return failure.error;
  const message = failure.message.trim() !== "" ? failure.message : defaults.message;
  return {
    category: defaults.category,
    code: defaults.code,
    message,
    status: null,
    details: null,
    retryable: defaults.retryable,
  };
}
