// The `settings` store: the four desktop settings and the start with the system.
import { defineStore } from "pinia";
import { ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import * as commands from "../ipc/desktop_commands";
import { SETTINGS_ERROR } from "../ipc/errors";
import { trackedCall } from "../features/tracked_call";
import type { DesktopSettingsSnapshot, SettingsUpdateRequest } from "../ipc/types";

export const useSettingsStore = defineStore("settings", () => {
  const view = shallowRef<DesktopSettingsSnapshot | null>(null);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);

  async function run(call: () => Promise<IpcResult<DesktopSettingsSnapshot | null>>): Promise<CommandError | null> {
    const result = await trackedCall({ busy, error }, call, SETTINGS_ERROR);
    if (!result.ok) return result.error;
    if (result.value !== null) view.value = result.value;
    return null;
  }

  // A refused save changes nothing: the page shows again the settings in force, which may differ
  // from what it showed (changed meanwhile by the tray or local routing). The refusal stays shown.
  async function update(request: SettingsUpdateRequest): Promise<CommandError | null> {
    const failure = await run(() => commands.updateSettings(request));
    if (failure === null) return null;
    const inForce = await commands.getSettings();
    if (inForce.ok) view.value = inForce.value;
    return failure;
  }

  return {
    view,
    busy,
    error,
    load: () => run(commands.getSettings),
    update,
    setAutostart: (enabled: boolean) => run(() => commands.setAutostart(enabled)),
    testNotification: () => run(commands.testNotification),
  };
});
