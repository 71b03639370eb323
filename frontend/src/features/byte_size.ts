// Sizes of files and folders as the window writes them: KiB below one MiB, MiB from there, one
// decimal ("980.0 KiB", "12.5 MiB").

export function formatByteSize(bytes: number): string {
  return bytes >= 1024 * 1024 ? `${(bytes / (1024 * 1024)).toFixed(1)} MiB` : `${(bytes / 1024).toFixed(1)} KiB`;
}

/** A body's size: whole bytes below one KiB ("120 B"), then as formatByteSize. */
export function formatBodySize(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : formatByteSize(bytes);
}
