// The `diagnostics` store: the last diagnostics report and its plain-text form.
import { DIAGNOSTIC_STATUS_NAMES, displayName } from "../features/display_names";
import { formatDateTime } from "../features/datetime";
import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import type { CommandError } from "../ipc/bridge";
import { runDiagnostics, type DiagnosticsReport } from "../ipc/diagnostics_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";

export type { DiagnosticCheck, DiagnosticsReport } from "../ipc/diagnostics_commands";


/** The report as text, for reading and copying. */
export function reportText(report: DiagnosticsReport): string {
  const lines = [
    `诊断时间：${formatDateTime(report.generated_at_ms)}`,
    `总体结果：${displayName(DIAGNOSTIC_STATUS_NAMES, report.overall_status)}`,
  ];
  if (report.system) lines.push(`系统：${Object.values(report.system).filter((v) => typeof v === "string" && v !== "").join(" ")}`);
  lines.push("");
  for (const c of report.checks) {
    const code = c.error_code ? ` [${c.error_code}]` : "";
    lines.push(`[${displayName(DIAGNOSTIC_STATUS_NAMES, c.status)}] ${c.label}${code}：${c.message}${c.duration_ms > 0 ? `（${c.duration_ms} ms）` : ""}`);
  }
  if (report.contracts) {
    lines.push("", "协议摘要：");
    for (const [key, value] of Object.entries(report.contracts)) lines.push(`  ${key}: ${String(value)}`);
  }
  return lines.join("\n");
}

/** The longest a run takes: the program ends every check still going by then. */
export const RUN_LIMIT_SECONDS = 40;

export const useDiagnosticsStore = defineStore("diagnostics", () => {
  const report = shallowRef<DiagnosticsReport | null>(null);
  const running = ref(false);
  /** Whole seconds since the run began, while it runs. */
  const elapsedSeconds = ref(0);
  const error = shallowRef<CommandError | null>(null);
  const text = computed(() => (report.value ? reportText(report.value) : ""));

  async function run(): Promise<void> {
    if (running.value) return;
    running.value = true;
    elapsedSeconds.value = 0;
    error.value = null;
    const started = Date.now();
    const ticker = setInterval(() => (elapsedSeconds.value = Math.floor((Date.now() - started) / 1000)), 1000);
    try {
      const result = await runDiagnostics();
      if (result.ok) report.value = result.value;
      else error.value = toCommandError(result.failure, UNKNOWN_ERROR);
    } finally {
      clearInterval(ticker);
      running.value = false;
    }
  }

  return { report, running, elapsedSeconds, error, text, run };
});
