// The input the quick-tool dialog hands to the toolbox page when it opens the full toolbox.
import { shallowRef } from "vue";

export interface QuickToolSeed {
  toolId: string | null;
  input: string;
  secondary: string;
  secret: string;
  sourceLabel: string;
}

/** Set by the dialog, taken (and cleared) by the toolbox page. */
export const pendingQuickToolSeed = shallowRef<QuickToolSeed | null>(null);

export function takeQuickToolSeed(): QuickToolSeed | null {
  const seed = pendingQuickToolSeed.value;
  pendingQuickToolSeed.value = null;
  return seed;
}
