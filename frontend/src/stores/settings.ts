// The `settings` store: the four desktop settings and the start with the system.
import { defineStore } from "pinia";
import { ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import * as commands from "../ipc/desktop_commands";
import { SETTINGS_ERROR, toCommandError } from "../ipc/errors";
import type { DesktopSettingsSnapshot, SettingsUpdateRequest } from "../ipc/types";

export const useSettingsStore = defineStore("settings", () => {
  const view = shallowRef<DesktopSettingsSnapshot | null>(null);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);

  async function run(call: () => Promise<IpcResult<DesktopSettingsSnapshot | null>>): Promise<CommandError | null> {
    busy.value = true;
    error.value = null;
    const result = await call();
    busy.value = false;
    if (result.ok) {
      if (result.value !== null) view.value = result.value;
      return null;
    }
    error.value = toCommandError(result.failure, SETTINGS_ERROR);
    return error.value;
  }

  return {
    view,
    busy,
    error,
    load: () => run(commands.getSettings),
    update: (request: SettingsUpdateRequest) => run(() => commands.updateSettings(request)),
    setAutostart: (enabled: boolean) => run(() => commands.setAutostart(enabled)),
    testNotification: () => run(commands.testNotification),
  };
});
