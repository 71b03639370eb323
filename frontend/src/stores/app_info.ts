import { defineStore } from "pinia";
import { ref } from "vue";
import { getVersion } from "../ipc/app_commands";
import { failureText } from "../ipc/bridge";

// What the program says about itself: for now only its version.
export const useAppInfoStore = defineStore("app-info", () => {
  const version = ref<string | null>(null);
  const error = ref<string | null>(null);
  const loading = ref(false);

  async function load(): Promise<void> {
    loading.value = true;
    const result = await getVersion();
    loading.value = false;
    if (result.ok) {
      version.value = result.value;
      error.value = null;
    } else {
      version.value = null;
      error.value = failureText(result.failure);
    }
  }

  return { version, error, loading, load };
});
