// The `toolbox` store: the open tool sessions, the active one and the six most recently used tool
// ids. Everything stays in memory; the frame disposes the store when it goes away.
import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { findTool, initialOperation, initialOptions, unknownToolText, type ToolDefinition } from "../features/toolbox/catalogue";
import type { ToolboxExecuteResponse, ToolError, ToolFields } from "../features/toolbox/run";

export interface ToolSession extends ToolFields {
  id: string;
  toolId: string;
  title: string;
  number: number;
  changed: boolean;
  sourceLabel: string | null;
  result: ToolboxExecuteResponse | null;
  error: ToolError | null;
}

export interface ToolSeed {
  input?: string;
  secondary?: string;
  secret?: string;
  sourceLabel?: string;
}

export interface OpenRequest {
  newSession?: boolean;
  seed?: ToolSeed;
}

export type OpenResult = { ok: true; session: ToolSession } | { ok: false; message: string };

const RECENT_LIMIT = 6;

function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const useToolboxStore = defineStore("toolbox", () => {
  const sessions = ref<ToolSession[]>([]);
  const activeId = ref<string | null>(null);
  const recent = ref<string[]>([]);
  const counters = new Map<string, number>();

  const active = computed(() => sessions.value.find((s) => s.id === activeId.value) ?? null);

  function remember(toolId: string): void {
    recent.value = [toolId, ...recent.value.filter((id) => id !== toolId)].slice(0, RECENT_LIMIT);
  }

  function create(tool: ToolDefinition, seed: ToolSeed | undefined): ToolSession {
    const number = (counters.get(tool.id) ?? 0) + 1;
    counters.set(tool.id, number);
    const input = seed?.input ?? "";
    const secondary = seed?.secondary ?? "";
    const secret = seed?.secret ?? "";
    sessions.value.push({
      id: `${tool.id}:${randomUuid()}`,
      toolId: tool.id,
      title: number > 1 ? `${tool.name} #${number}` : tool.name,
      number,
      changed: input !== "" || secondary !== "" || secret !== "",
      sourceLabel: seed?.sourceLabel ?? null,
      operation: initialOperation(tool),
      input,
      secondary,
      secret,
      options: initialOptions(tool),
      result: null,
      error: null,
    });
    // The reactive copy, so later edits through it are seen.
    return sessions.value[sessions.value.length - 1];
  }

  /** Opens a tool: its most recent session unless a new one is asked for (a seed always is). */
  function open(toolId: string, request: OpenRequest = {}): OpenResult {
    const tool = findTool(toolId);
    if (!tool) return { ok: false, message: unknownToolText(toolId) };
    let session: ToolSession | undefined;
    if (!request.newSession && !request.seed) {
      const own = sessions.value.filter((s) => s.toolId === toolId);
      session = own[own.length - 1];
    }
    session ??= create(tool, request.seed);
    activeId.value = session.id;
    remember(toolId);
    return { ok: true, session };
  }

  function activate(id: string): void {
    const session = sessions.value.find((s) => s.id === id);
    if (!session) return;
    activeId.value = id;
    remember(session.toolId);
  }

  function goHome(): void {
    activeId.value = null;
  }

  /** Closes a session; closing the active one activates the one before it, else the home. */
  function close(id: string): void {
    const index = sessions.value.findIndex((s) => s.id === id);
    if (index < 0) return;
    sessions.value.splice(index, 1);
    if (activeId.value !== id) return;
    activeId.value = index > 0 ? sessions.value[index - 1].id : null;
  }

  function markChanged(id: string): void {
    const session = sessions.value.find((s) => s.id === id);
    if (session) session.changed = true;
  }

  function dispose(): void {
    sessions.value = [];
    activeId.value = null;
    recent.value = [];
    counters.clear();
  }

  return { sessions, activeId, active, recent, open, activate, goHome, close, markChanged, dispose };
});
