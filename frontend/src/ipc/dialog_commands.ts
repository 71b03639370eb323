// The native file dialogs: the only source of the paths for document import and export and the
// content-workspace folder. Each resolves with the picked path, or null when the user cancels.
import { invoke, type IpcResult } from "./bridge";

export interface FileFilter {
  name: string;
  extensions: string[];
}

function single(result: IpcResult<unknown>): IpcResult<string | null> {
  if (!result.ok) return result;
  const value = Array.isArray(result.value) ? result.value[0] : result.value;
  return { ok: true, value: typeof value === "string" && value !== "" ? value : null };
}

export async function pickFolder(title: string): Promise<IpcResult<string | null>> {
  return single(await invoke("plugin:dialog|open", { options: { title, directory: true, multiple: false } }));
}

export async function pickOpenFile(title: string, filters: FileFilter[]): Promise<IpcResult<string | null>> {
  return single(await invoke("plugin:dialog|open", { options: { title, directory: false, multiple: false, filters } }));
}

export async function pickSaveFile(title: string, defaultPath: string, filters: FileFilter[]): Promise<IpcResult<string | null>> {
  return single(await invoke("plugin:dialog|save", { options: { title, defaultPath, filters } }));
}
