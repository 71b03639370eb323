// The local-routing switches of the pages. A switch is first tried without replacing a system
// proxy that someone else set; only when the user, shown that conflict, confirms, is it tried
// again with `allow_proxy_override`. A certificate that needs confirming offers the repair.
import { computed, ref, shallowRef, watch } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import { trackedCall } from "../features/tracked_call";
import * as routing from "../ipc/local_routing_commands";
import type { LocalRoutingStatus } from "../ipc/types";
import { useAppStore } from "../stores/app";

type Attempt = (allowProxyOverride: boolean) => Promise<IpcResult<LocalRoutingStatus>>;

export function useLocalRouting() {
  const app = useAppStore();
  const latest = shallowRef<LocalRoutingStatus | null>(null);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);
  /** The conflict shown to the user, with the attempt that would replace the proxy. */
  const conflict = shallowRef<{ message: string; retry: Attempt } | null>(null);

  // A command's answer shows until the next local-routing-state event, which then holds.
  const status = computed(() => latest.value ?? app.snapshot?.local_routing ?? null);
  watch(
    () => app.snapshot?.local_routing,
    () => (latest.value = null),
  );
  const needsCertificate = computed(() => status.value?.error_code === routing.CERTIFICATE_CONFIRMATION_REQUIRED);

  async function settle(call: () => Promise<IpcResult<LocalRoutingStatus>>): Promise<LocalRoutingStatus | null> {
    const result = await trackedCall({ busy, error }, call);
    if (!result.ok) {
      app.showBanner("error", result.error.code, result.error.message);
      return null;
    }
    latest.value = result.value;
    return result.value;
  }

  async function attempt(call: Attempt): Promise<LocalRoutingStatus | null> {
    conflict.value = null;
    const view = await settle(() => call(false));
    if (view?.error_code === routing.PROXY_CONFLICT) {
      conflict.value = { message: view.message ?? "系统代理已由其他程序设置", retry: call };
    }
    return view;
  }

  async function confirmOverride(): Promise<LocalRoutingStatus | null> {
    const pending = conflict.value;
    if (pending === null) return null;
    conflict.value = null;
    return settle(() => pending.retry(true));
  }

  /** A project's switch answers with the project's state; the service's own state is read after it,
   * so that a conflict or a certificate to confirm is asked about as for the service's switch. */
  function projectAttempt(projectId: string, enabled: boolean): Attempt {
    return async (allow) => {
      const result = await routing.setLocalRoutingProject(projectId, enabled, allow);
      if (!result.ok) return result;
      return routing.getLocalRoutingState();
    };
  }

  async function loadState(): Promise<void> {
    await settle(routing.getLocalRoutingState);
  }

  return {
    status,
    busy,
    error,
    conflict,
    needsCertificate,
    loadState,
    setService: (enabled: boolean) => attempt((allow) => routing.setLocalRoutingService(enabled, allow)),
    setProject: (projectId: string, enabled: boolean) => attempt(projectAttempt(projectId, enabled)),
    confirmOverride,
    cancelOverride: () => (conflict.value = null),
    repairCertificate: () => settle(routing.repairLocalCertificate),
  };
}
