// The only module that talks to the native side. The desktop program injects `window.__VURU_IPC__`
// before any page script runs; every command and event goes through it. Failures come back as
// values, never as thrown errors, so callers can show them.

/** The error object a failed native command replies. */
export interface CommandError {
  category: string;
  code: string;
  message: string;
  status: number | null;
  details: unknown;
  retryable: boolean;
}

/** Why a call failed: the command's own error, or a refusal text from the shell (unknown command,
 * argument error, permission refusal, missing bridge). */
export type IpcFailure =
  | { kind: "command"; error: CommandError }
  | { kind: "rejected"; message: string };

export type IpcResult<T> = { ok: true; value: T } | { ok: false; failure: IpcFailure };

export interface NativeEvent<T> {
  event: string;
  payload: T;
}

interface NativeBridge {
  invoke(command: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent<unknown>) => void): Promise<number>;
  unlisten(event: string, handlerId: number): Promise<void>;
}

declare global {
  interface Window {
    __VURU_IPC__?: NativeBridge;
  }
}

const NO_BRIDGE = "桌面客户端通道不可用";

function isCommandError(value: unknown): value is CommandError {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.code === "string" && typeof v.category === "string" && typeof v.message === "string";
}

/** The text of a rejection that is not a command error: a refusal text, an exception's own
 * message, else empty (the caller's store then shows its default). */
function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "object" && reason !== null) {
    const message = (reason as Record<string, unknown>).message;
    if (typeof message === "string") return message;
  }
  return "";
}

function toFailure(reason: unknown): IpcFailure {
  if (isCommandError(reason)) return { kind: "command", error: reason };
  return { kind: "rejected", message: rejectionText(reason) };
}

function bridge(): NativeBridge | undefined {
  return window.__VURU_IPC__;
}

/** Invokes a native command with camel-case arguments and resolves with its JSON result. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<IpcResult<T>> {
  const native = bridge();
  if (!native) return { ok: false, failure: { kind: "rejected", message: NO_BRIDGE } };
  try {
    return { ok: true, value: (await native.invoke(command, args)) as T };
  } catch (reason) {
    return { ok: false, failure: toFailure(reason) };
  }
}

/** Subscribes to a native event; the value is the function that ends the subscription. */
export async function listen<T>(
  event: string,
  handler: (payload: T) => void,
): Promise<IpcResult<() => Promise<void>>> {
  const native = bridge();
  if (!native) return { ok: false, failure: { kind: "rejected", message: NO_BRIDGE } };
  try {
    const id = await native.listen(event, (e) => handler(e.payload as T));
    return { ok: true, value: () => native.unlisten(event, id).catch(() => undefined) };
  } catch (reason) {
    return { ok: false, failure: toFailure(reason) };
  }
}

/** A one-line text for a failure, for display. */
export function failureText(failure: IpcFailure): string {
  return failure.kind === "command" ? failure.error.message : failure.message;
}

/** The event the desktop bridge dispatches on window while an answer of the program is late
 * (true) and once answers come again (false). */
export const PROGRAM_WAITING_EVENT = "vuru-ipc-waiting";

/** Calls `handler` whenever the window starts or stops waiting for the program; the value ends
 * the watch. */
export function watchProgramWaiting(handler: (waiting: boolean) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<unknown>).detail === true);
  window.addEventListener(PROGRAM_WAITING_EVENT, listener);
  return () => window.removeEventListener(PROGRAM_WAITING_EVENT, listener);
}
