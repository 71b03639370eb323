import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import DiagnosticsSection from "../src/views/settings/DiagnosticsSection.vue";
import { FakeBridge } from "./support/fake_bridge";

const report = {
  overall_status: "passed",
  generated_at_ms: 1_800_000_000_000,
  system: null,
  contracts: null,
  resources: null,
  checks: [{ id: "contract_integrity", category: "configuration", label: "冻结契约", status: "passed", duration_ms: 0, error_code: null, message: "ok" }],
};

describe("the diagnostics section", { timeout: 30_000 }, () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    setActivePinia(createPinia());
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    bridge.remove();
  });

  it("says while a run goes on how long it has taken and at most takes, and goes once the report is in", async () => {
    let answer!: (value: unknown) => void;
    bridge = new FakeBridge().answer("diagnostics_run", () => new Promise((resolve) => (answer = resolve)));
    const w = mount(DiagnosticsSection);
    await w.find('[data-test="diagnostics-run"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-test="diagnostics-progress"]').text()).toContain("已用 0 秒（最长 40 秒）");
    await vi.advanceTimersByTimeAsync(12_500);
    expect(w.find('[data-test="diagnostics-progress"]').text()).toContain("已用 12 秒");
    answer(report);
    await flushPromises();
    expect(w.find('[data-test="diagnostics-progress"]').exists()).toBe(false);
    expect(w.find('[data-test="diagnostics-report"]').text()).toContain("冻结契约");
    // A second run counts from 0 again.
    await w.find('[data-test="diagnostics-run"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-test="diagnostics-progress"]').text()).toContain("已用 0 秒");
    answer(report);
    await flushPromises();
  });
});
