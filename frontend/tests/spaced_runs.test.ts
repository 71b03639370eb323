import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { spacedRuns } from "../src/features/spaced_runs";

describe("spacedRuns", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs at once after a quiet while, and folds the asks within the gap into one run at its end", async () => {
    const starts: number[] = [];
    const t0 = Date.now();
    const ask = spacedRuns(async () => {
      starts.push(Date.now() - t0);
    }, 500);
    ask();
    for (let i = 0; i < 20; i++) {
      await vi.advanceTimersByTimeAsync(10);
      ask();
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([0, 500]);
    // Quiet since: the next ask runs at once.
    ask();
    await vi.advanceTimersByTimeAsync(0);
    expect(starts).toEqual([0, 500, 1200]);
  });

  it("runs one at a time: a run that outlasts the gap is followed by one more when it ends", async () => {
    let running = 0;
    let most = 0;
    let runs = 0;
    const ask = spacedRuns(async () => {
      runs += 1;
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 800));
      running -= 1;
    }, 500);
    ask();
    await vi.advanceTimersByTimeAsync(600);
    ask();
    ask();
    await vi.advanceTimersByTimeAsync(3000);
    expect(runs).toBe(2);
    expect(most).toBe(1);
  });

  it("goes on after a failed run, and drops a waiting ask when cancelled", async () => {
    let runs = 0;
    const ask = spacedRuns(async () => {
      runs += 1;
      if (runs === 1) throw new Error("refused");
    }, 500);
    ask();
    ask();
    await vi.advanceTimersByTimeAsync(600);
    expect(runs).toBe(2);
    ask();
    ask.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toBe(2);
  });
});
