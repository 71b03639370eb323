// Starting a project on this device or stopping it. The page asks for a project, hands
// `dialog` to ProjectActivationDialog, and the dialog's confirmation runs the command.
import { computed, reactive } from "vue";
import { heldElsewhere } from "../features/project_rules";
import type { Outcome } from "../ipc/errors";
import { useControlPlaneStore } from "../stores/control_plane";

export type ActivationMode = "activate" | "stop";

interface ActivationRequest {
  show: boolean;
  mode: ActivationMode;
  projectId: string | null;
  busy: boolean;
  error: string | null;
}

export function useProjectActivation(report: <T>(outcome: Outcome<T>, success: string | null) => string | null) {
  const store = useControlPlaneStore();
  const activation = reactive<ActivationRequest>({ show: false, mode: "activate", projectId: null, busy: false, error: null });

  function askActivation(projectId: string, mode: ActivationMode): void {
    Object.assign(activation, { show: true, mode, projectId, busy: false, error: null });
  }

  async function confirmActivation(): Promise<void> {
    const id = activation.projectId;
    if (id === null || store.project(id) === null || activation.busy) return;
    activation.busy = true;
    const outcome = activation.mode === "activate" ? await store.activateProject(id) : await store.stopProject(id);
    activation.busy = false;
    activation.error = report(outcome, activation.mode === "activate" ? "项目已在本设备激活。" : "项目已停止。");
    if (outcome.ok) activation.show = false;
  }

  // The dialog's properties besides `show`, for the project asked about as the tree has it now.
  const dialog = computed(() => {
    const project = activation.projectId === null ? null : store.project(activation.projectId);
    return {
      mode: activation.mode,
      projectName: project?.name ?? "",
      heldBy: project === null ? null : heldElsewhere(project, store.tree?.devices ?? [], store.currentDevice),
      hasTarget: !!project?.device_config,
      busy: activation.busy,
      error: activation.error,
    };
  });

  return { activation, dialog, askActivation, confirmActivation };
}
