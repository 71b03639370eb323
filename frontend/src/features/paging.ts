// Lists drawn from a service answer are drawn a page at a time: however many entries an answer
// holds, the page keeps a bounded number of elements (a device list of 20,000 entries would
// otherwise build 20,000 cards).
import { computed, ref, watch, type ComputedRef, type Ref } from "vue";

export const DRAWN_PAGE_SIZE = 50;

export interface DrawnPages<T> {
  /** The page shown, from 1. */
  page: Ref<number>;
  pageCount: ComputedRef<number>;
  /** The entries of the page shown. */
  shown: ComputedRef<T[]>;
}

/** The entries of page `page` (from 1) of `size` entries each. */
export function pageSlice<T>(items: readonly T[], page: number, size: number = DRAWN_PAGE_SIZE): T[] {
  const count = Math.max(1, Math.ceil(items.length / size));
  const at = Math.min(Math.max(1, Math.floor(page)), count);
  return items.slice((at - 1) * size, at * size);
}

/** Pages over a list that may change: a page past the end after the list shrank becomes the last. */
export function useDrawnPages<T>(items: () => readonly T[], size: number = DRAWN_PAGE_SIZE): DrawnPages<T> {
  const page = ref(1);
  const pageCount = computed(() => Math.max(1, Math.ceil(items().length / size)));
  watch(pageCount, (count) => {
    if (page.value > count) page.value = count;
  });
  const shown = computed(() => pageSlice(items(), page.value, size));
  return { page, pageCount, shown };
}
