// An entry that leaves a list because of a click on it keeps its place, drawn as gone, until the
// view is left: the entry after it never slides under the pointer, so a second click of a double
// click cannot land on it.
import { computed, shallowRef, type ComputedRef } from "vue";

export interface KeptEntry<T> {
  item: T;
  /** True for an entry that left the list and is kept only to hold its place. */
  gone: boolean;
}

export interface KeptInPlace<T> {
  entries: ComputedRef<KeptEntry<T>[]>;
  /** Keeps `item` where it is drawn now, should it leave the list. */
  keep(item: T): void;
}

export function useKeptInPlace<T extends { id: string }>(items: () => readonly T[]): KeptInPlace<T> {
  // Each kept entry with the place it had when it was kept.
  const kept = shallowRef<{ item: T; at: number }[]>([]);
  const entries = computed(() => {
    const listed = items();
    const out: KeptEntry<T>[] = listed.map((item) => ({ item, gone: false }));
    const ids = new Set(listed.map((item) => item.id));
    for (const { item, at } of kept.value) {
      if (ids.has(item.id)) continue;
      out.splice(Math.min(at, out.length), 0, { item, gone: true });
    }
    return out;
  });
  function keep(item: T): void {
    const at = entries.value.findIndex((e) => e.item.id === item.id);
    if (at < 0 || kept.value.some((k) => k.item.id === item.id)) return;
    kept.value = [...kept.value, { item, at }].sort((a, b) => a.at - b.at);
  }
  return { entries, keep };
}
