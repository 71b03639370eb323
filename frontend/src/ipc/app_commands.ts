// Typed wrappers of the application commands of the desktop shell.
import { invoke, type IpcResult } from "./bridge";

/** The client version, for example "1.0.4". */
export function getVersion(): Promise<IpcResult<string>> {
  return invoke<string>("app_get_version");
}
