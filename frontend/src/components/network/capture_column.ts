import type { CaptureSummary } from "../../ipc/capture_commands";

/** A column of the Network list: its title and the text of its cell for a capture. */
export interface CaptureColumn {
  key: string;
  title: string;
  /** Fixed width in pixels; a column without one takes the room left, at least `minWidth`. */
  width?: number;
  minWidth?: number;
  className?: string;
  text: (row: CaptureSummary) => string;
}
