/**
 * Runs `run` at most once every `gapMs`, one run at a time. A call starts a run at once when the
 * last one started at least `gapMs` ago and has ended; otherwise it folds, with every other call
 * meanwhile, into one run when the gap is over. For reads that events ask for many times a
 * second: the page reads a few times a second, and the last read comes after the last ask.
 */
export interface SpacedRuns {
  (): void;
  /** Drops an ask that waits for the gap (the page closed). */
  cancel(): void;
}

export function spacedRuns(run: () => Promise<void>, gapMs: number): SpacedRuns {
  let lastStart = Number.NEGATIVE_INFINITY;
  let running = false;
  let asked = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  async function start(): Promise<void> {
    timer = null;
    asked = false;
    running = true;
    lastStart = Date.now();
    try {
      await run();
    } catch {
      // The run reports its own failure; a later ask runs again.
    } finally {
      running = false;
      if (asked) ask();
    }
  }

  function ask(): void {
    if (running || timer !== null) {
      asked = true;
      return;
    }
    const wait = lastStart + gapMs - Date.now();
    if (wait > 0) timer = setTimeout(() => void start(), wait);
    else void start();
  }

  const spaced = ask as SpacedRuns;
  spaced.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    asked = false;
  };
  return spaced;
}
