// One command run for an owner that shows a busy mark and its last failure (a store, a dialog):
// `busy` is set while the command runs, and `error` is cleared when it starts and holds its
// failure, in the owner's default words, when it fails.
import type { Ref } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import { toCommandError, UNKNOWN_ERROR, type ErrorDefaults, type Outcome } from "../ipc/errors";

export interface CallMarks {
  busy: Ref<boolean>;
  error: Ref<CommandError | null>;
}

/** Runs `call` under the marks: the answer, or the failure as `error` now holds it. */
export async function trackedCall<T>(
  marks: CallMarks,
  call: () => Promise<IpcResult<T>>,
  defaults: ErrorDefaults = UNKNOWN_ERROR,
): Promise<Outcome<T>> {
  marks.busy.value = true;
  marks.error.value = null;
  const result = await call();
  marks.busy.value = false;
  if (result.ok) return result;
  const error = toCommandError(result.failure, defaults);
  marks.error.value = error;
  return { ok: false, error };
}
