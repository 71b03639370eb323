// A list read a page at a time by cursor, for a page to show with "load more". A failed read is
// kept for the page to say in place, and its retry repeats the same kind of read (from the start,
// or the next page); what was listed stays.
import { shallowReactive } from "vue";
import type { CommandError } from "../ipc/bridge";
import type { CursorPage } from "../ipc/control_plane_commands";
import type { Outcome } from "../ipc/errors";

export interface CursorList<T> {
  items: T[];
  /** The cursor of the next page; null once the last page is in. */
  next: string | null;
  loaded: boolean;
  error: CommandError | null;
  busy: boolean;
  /** Whether the failed read started from the beginning, so its retry does the same. */
  retryReset: boolean;
}

/** `read` fetches the page after `cursor` (null: the first page). */
export function useCursorList<T>(read: (cursor: string | null) => Promise<Outcome<CursorPage<T>>>) {
  const list = shallowReactive<CursorList<T>>({ items: [], next: null, loaded: false, error: null, busy: false, retryReset: true });

  /** Reads the next page, or the first one again with `reset`; ignored while a read runs. */
  async function more(reset = false): Promise<void> {
    if (list.busy) return;
    list.busy = true;
    const outcome = await read(reset ? null : list.next);
    list.busy = false;
    list.error = outcome.ok ? null : outcome.error;
    list.retryReset = reset;
    if (!outcome.ok) return;
    list.items = reset ? outcome.value.items : [...list.items, ...outcome.value.items];
    list.next = outcome.value.next_cursor;
    list.loaded = true;
  }

  return { list, more };
}
