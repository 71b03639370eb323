import { describe, expect, it } from "vitest";
import { serialRuns } from "../src/features/serial_runs";

function gate() {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open };
}

describe("serialRuns", () => {
  it("folds every call made during a run into one more run and settles after it", async () => {
    const gates = [gate(), gate()];
    let runs = 0;
    const busy: boolean[] = [];
    const reload = serialRuns(
      async () => {
        await gates[runs++].opened;
      },
      (value) => busy.push(value),
    );
    const first = reload();
    const second = reload();
    const third = reload();
    expect(second).toBe(first);
    expect(third).toBe(first);
    gates[0].open();
    await Promise.resolve();
    await Promise.resolve();
    expect(runs).toBe(2);
    gates[1].open();
    await first;
    expect(runs).toBe(2);
    expect(busy).toEqual([true, false]);
  });

  it("starts afresh after a failed run and reports the failure to the caller", async () => {
    let runs = 0;
    const reload = serialRuns(async () => {
      runs += 1;
      if (runs === 1) throw new Error("refused");
    });
    await expect(reload()).rejects.toThrow("refused");
    await reload();
    expect(runs).toBe(2);
  });
});
