// Opening a page of the client's link table in the system browser. When no browser can be
// started the address is offered to copy instead; the system's own reason stays beside it, small.
import { ref } from "vue";
import { openExternal } from "../ipc/app_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import type { ExternalLinkTarget } from "../ipc/types";
import { useAppStore } from "../stores/app";

export interface UnopenedLink {
  url: string;
  code: string;
  reason: string;
}

/** The address that could not be opened, while the frame offers it. */
export const unopenedLink = ref<UnopenedLink | null>(null);

/** The address a failed open names, when the failure carries one. */
export function failedLinkUrl(details: unknown): string | null {
  if (typeof details !== "object" || details === null) return null;
  const url = (details as { url?: unknown }).url;
  return typeof url === "string" && /^https?:\/\//.test(url) ? url : null;
}

export async function openLink(target: ExternalLinkTarget): Promise<boolean> {
  const result = await openExternal(target);
  if (result.ok) return true;
  const error = toCommandError(result.failure, UNKNOWN_ERROR);
  const url = failedLinkUrl(error.details);
  if (url !== null) unopenedLink.value = { url, code: error.code, reason: error.message };
  else useAppStore().showBanner("error", error.code, error.message);
  return false;
}
