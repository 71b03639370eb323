// What a list that loads shows where its entries would be: its entries once it has any, a word
// that it is loading until the first answer, its empty state only once an answer said it holds
// nothing, and nothing of its own after a failed first load (the failure says it in place).

export type ListShows = "entries" | "loading" | "empty" | "nothing";

export interface ListProgress {
  /** Whether an answer has been taken in. */
  loaded: boolean;
  /** How many entries are held. */
  count: number;
  /** Whether the last read failed. */
  failed?: boolean;
}

export function listShows({ loaded, count, failed = false }: ListProgress): ListShows {
  if (count > 0) return "entries";
  if (loaded) return "empty";
  return failed ? "nothing" : "loading";
}
