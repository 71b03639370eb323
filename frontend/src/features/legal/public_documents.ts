// The legal documents a scene offers before sign-in, read from the service for a page to list and
// open. A failed read keeps the documents already listed and gives its error for the page to show
// with a retry.
import { ref, shallowRef } from "vue";
import { publicLegalDocuments } from "../../ipc/auth_commands";
import type { CommandError } from "../../ipc/bridge";
import { toCommandError, UNKNOWN_ERROR } from "../../ipc/errors";
import type { PublicLegalDocument } from "../../ipc/types";

export function usePublicLegalDocuments(scene: string) {
  const documents = shallowRef<PublicLegalDocument[]>([]);
  const loading = ref(false);
  const error = shallowRef<CommandError | null>(null);

  async function load(): Promise<void> {
    loading.value = true;
    const result = await publicLegalDocuments(scene);
    loading.value = false;
    if (result.ok) {
      documents.value = result.value.documents;
      error.value = null;
    } else error.value = toCommandError(result.failure, UNKNOWN_ERROR);
  }

  return { documents, loading, error, load };
}
