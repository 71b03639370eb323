// Resolves after the browser has painted the current state (two animation frames); at once where
// there are no animation frames (the unit tests' document).
export function afterPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== "function") return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}
