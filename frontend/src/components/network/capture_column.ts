import type { CaptureSummary } from "../../ipc/capture_commands";

/** A column of the Network list: its title and the text of its cell for a capture. */
export interface CaptureColumn {
  key: string;
  title: string;
  /** Fixed width in pixels; a column without one takes the room left, at least `minWidth`. */
  width?: number;
  minWidth?: number;
  /** Left out when the list is too narrow for every column: the highest first. Without it the
   * column always stays. */
  dropOrder?: number;
  className?: string;
  text: (row: CaptureSummary) => string;
}

/** The columns that fit in `width` pixels of list: those with a drop order are left out, the
 * highest first, until the widths (and least widths) of the rest fit; the order is kept. An
 * unknown width (not laid out yet) keeps every column. */
export function fittingColumns(columns: readonly CaptureColumn[], width: number | null): readonly CaptureColumn[] {
  if (width === null || width <= 0) return columns;
  const need = (c: CaptureColumn) => c.width ?? c.minWidth ?? 0;
  let total = columns.reduce((sum, c) => sum + need(c), 0);
  const dropped = new Set<CaptureColumn>();
  const droppable = columns.filter((c) => c.dropOrder !== undefined).sort((a, b) => b.dropOrder! - a.dropOrder!);
  for (const column of droppable) {
    if (total <= width) break;
    dropped.add(column);
    total -= need(column);
  }
  return dropped.size === 0 ? columns : columns.filter((c) => !dropped.has(c));
}
