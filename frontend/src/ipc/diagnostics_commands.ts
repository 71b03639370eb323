// Typed wrapper of the diagnostics command: one run of every check, as a report.
import { invoke, type IpcResult } from "./bridge";

export interface DiagnosticCheck {
  id: string;
  category: string;
  label: string;
  status: string;
  duration_ms: number;
  error_code: string | null;
  message: string;
}

export interface DiagnosticsReport {
  generated_at_ms: number;
  overall_status: string;
  system?: Record<string, unknown>;
  contracts?: Record<string, unknown>;
  resources?: Record<string, unknown>;
  checks: DiagnosticCheck[];
}

export function runDiagnostics(): Promise<IpcResult<DiagnosticsReport>> {
  return invoke<DiagnosticsReport>("diagnostics_run");
}
