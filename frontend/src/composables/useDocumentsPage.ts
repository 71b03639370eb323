// What the cards of one documents page share: the open project, the last action's problem and the
// card where it is said, the document's operations, and the import that three cards start.
// The page provides it once; its cards inject it, so two pages never share it.
import { computed, inject, nextTick, provide, ref, type ComputedRef, type InjectionKey, type Ref } from "vue";
import type { DocumentOperation } from "../ipc/document_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import { useDocumentsStore } from "../stores/documents";

// Where the last action's failure is said: beside the card whose button caused it, so that a
// user at the bottom of the page sees it there and nothing above moves.
export type DocumentsArea = "top" | "edit" | "versions" | "portal" | "exchange" | "try";

export interface DocumentsPage {
  projectId: ComputedRef<string | null>;
  projectName: ComputedRef<string>;
  problem: Ref<string | null>;
  area: Ref<DocumentsArea>;
  /** Runs `action` with its failure said in the card `where`. */
  at<T>(where: DocumentsArea, action: () => T): T;
  operations: ComputedRef<DocumentOperation[]>;
  operationOptions: ComputedRef<Array<{ label: string; value: string }>>;
  /** Picks a file in the native dialog and shows its preflight in the import card. */
  startImport(): Promise<void>;
}

const PAGE: InjectionKey<DocumentsPage> = Symbol("documents page");

/** A record's value as the page shows it: a dash for none. */
export const shownValue = (value: unknown) => (value === null || value === undefined || value === "" ? "—" : String(value));

export function provideDocumentsPage(projectId: ComputedRef<string | null>, projectName: ComputedRef<string>): DocumentsPage {
  const docs = useDocumentsStore();
  const problem = ref<string | null>(null);
  const area = ref<DocumentsArea>("top");
  function at<T>(where: DocumentsArea, action: () => T): T {
    area.value = where;
    return action();
  }

  const content = computed(() => docs.workspace?.content ?? null);
  const operations = computed<DocumentOperation[]>(() => (Array.isArray(content.value?.operations) ? content.value.operations : []));
  const operationOptions = computed(() => operations.value.map((o) => ({ label: `${o.method} ${o.path} · ${o.name}`, value: o.id })));

  async function startImport(): Promise<void> {
    area.value = "exchange";
    problem.value = null;
    const dialogs = await import("../ipc/dialog_commands");
    const picked = await dialogs.pickOpenFile("选择 OpenAPI 或 Swagger 文件", [{ name: "OpenAPI / Swagger", extensions: ["json", "yaml", "yml"] }]);
    if (!picked.ok) return void (problem.value = toCommandError(picked.failure, UNKNOWN_ERROR).message);
    if (picked.value !== null && (await docs.preflightImport(picked.value))) {
      // Started from the overview, the preflight is further down the page.
      await nextTick();
      document.querySelector('[data-test="doc-import-preview"]')?.scrollIntoView({ block: "nearest" });
    }
  }

  const page: DocumentsPage = { projectId, projectName, problem, area, at, operations, operationOptions, startImport };
  provide(PAGE, page);
  return page;
}

/** The page of the card calling it; a card outside a documents page is a programming error. */
export function useDocumentsPage(): DocumentsPage {
  const page = inject(PAGE, null);
  if (page === null) throw new Error("a documents card is used outside the documents page");
  return page;
}
