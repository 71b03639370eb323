/**
 * Runs `run` one at a time. A call while a run is in progress returns that run's promise and asks
 * for one more run after it; any number of such calls fold into that one, and the promise settles
 * once the last run has finished. `onBusy` hears true when a first run starts and false when the
 * last one ends.
 */
export function serialRuns(run: () => Promise<void>, onBusy?: (busy: boolean) => void): () => Promise<void> {
  let inFlight: Promise<void> | null = null;
  let again = false;
  return () => {
    if (inFlight !== null) {
      again = true;
      return inFlight;
    }
    onBusy?.(true);
    inFlight = (async () => {
      try {
        do {
          again = false;
          await run();
        } while (again);
      } finally {
        inFlight = null;
        onBusy?.(false);
      }
    })();
    return inFlight;
  };
}
