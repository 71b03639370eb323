// The `app` store: the state snapshot, the project tree, the banner and the avatar, kept in step
// with the native side's events.
import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import * as commands from "../ipc/app_commands";
import type { CommandError, IpcResult } from "../ipc/bridge";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import { StoreSubscriptions, type Subscriptions, Topic } from "../ipc/events";
import type {
  AccountProfile,
  AgentStatus,
  AppNotification,
  AppSnapshot,
  AuthState,
  LocalRoutingStatus,
  NotificationCenterSnapshot,
  ProjectTree,
} from "../ipc/types";
import { takeRestartNotice } from "../features/page_restart";
import { bannerDurationMs, bannerLevel, shownAsBanner, staysUntilClosed, type Banner, type BannerLevel } from "./banner";

/** Object addresses for avatar images; replaced in tests, where jsdom has none. */
export const objectUrls = {
  create(data: Blob): string {
    return URL.createObjectURL(data);
  },
  revoke(url: string): void {
    URL.revokeObjectURL(url);
  },
};

function base64ToBlob(data: string, mime: string): Blob {
  const bytes = atob(data);
  const buffer = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) buffer[i] = bytes.charCodeAt(i);
  return new Blob([buffer], { type: mime });
}

export const useAppStore = defineStore("app", () => {
  const snapshot = shallowRef<AppSnapshot | null>(null);
  const projectTree = shallowRef<ProjectTree | null>(null);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);
  const banner = shallowRef<Banner | null>(null);
  const avatarUrl = ref<string | null>(null);
  const initialized = ref(false);
  const fetchedVersion = ref<string | null>(null);

  const subscriptions = new StoreSubscriptions();
  let bannerTimer: ReturnType<typeof setTimeout> | null = null;
  // Start-up notices not shown yet, or covered by a passing banner: each stays until closed.
  const pendingNotices: Banner[] = [];
  let avatarGeneration = 0;

  const auth = computed<AuthState | null>(() => snapshot.value?.auth ?? null);
  const mode = computed(() => auth.value?.mode ?? null);
  const status = computed(() => auth.value?.status ?? null);
  const signedIn = computed(() => mode.value === "online");
  const session = computed(() => auth.value?.session ?? null);
  /** This device's name: as the project tree names it, which follows a rename at once, else as
   * the session named it at sign-in. */
  const deviceName = computed(() => {
    const device = session.value?.device;
    if (device === undefined) return null;
    const held = projectTree.value?.devices.find((d) => d.id === device.id)?.name;
    return typeof held === "string" && held !== "" ? held : device.name;
  });
  /** The client version: from the snapshot, else from app_get_version. */
  const version = computed(() => snapshot.value?.version ?? fetchedVersion.value);

  function showPendingNotice(): void {
    const next = pendingNotices.shift();
    if (next !== undefined) banner.value = next;
  }

  function showBanner(level: BannerLevel, code: string, message: string): void {
    const next: Banner = { level, code, message };
    if (banner.value?.sticky) pendingNotices.unshift(banner.value);
    banner.value = next;
    if (bannerTimer !== null) clearTimeout(bannerTimer);
    bannerTimer = setTimeout(() => {
      bannerTimer = null;
      if (banner.value !== next) return;
      banner.value = null;
      showPendingNotice();
    }, bannerDurationMs(next));
  }

  /** Shows a banner that stays until closed; one already showing or waiting under its code gives way to it. */
  function showStickyBanner(level: BannerLevel, code: string, message: string): void {
    const waiting = pendingNotices.findIndex((notice) => notice.code === code);
    if (waiting >= 0) pendingNotices.splice(waiting, 1);
    if (banner.value?.sticky && banner.value.code !== code) pendingNotices.unshift(banner.value);
    if (bannerTimer !== null) clearTimeout(bannerTimer);
    bannerTimer = null;
    banner.value = { level, code, message, sticky: true };
  }

  /** Whether the banner shows this failure now (same message, and same code when one is given). */
  function bannerShows(code: string | null, message: string): boolean {
    const shown = banner.value;
    return shown !== null && shown.message === message && (code === null || shown.code === code);
  }

  function clearBanner(): void {
    if (bannerTimer !== null) clearTimeout(bannerTimer);
    bannerTimer = null;
    banner.value = null;
    showPendingNotice();
  }

  function patch(part: Partial<AppSnapshot>): void {
    if (snapshot.value === null) return;
    snapshot.value = { ...snapshot.value, ...part };
  }

  function releaseAvatar(): void {
    avatarGeneration++;
    if (avatarUrl.value !== null) objectUrls.revoke(avatarUrl.value);
    avatarUrl.value = null;
  }

  async function fetchAvatar(): Promise<void> {
    const generation = ++avatarGeneration;
    const result = await commands.getAvatarContent();
    // A newer fetch or a release happened meanwhile: this answer is stale.
    if (generation !== avatarGeneration) return;
    if (!result.ok) {
      error.value = toCommandError(result.failure, UNKNOWN_ERROR);
      return;
    }
    const url = objectUrls.create(base64ToBlob(result.value.data_base64, result.value.mime_type));
    if (avatarUrl.value !== null) objectUrls.revoke(avatarUrl.value);
    avatarUrl.value = url;
  }

  function applyProfile(profile: AccountProfile | null): void {
    if (snapshot.value === null) return;
    patch({ profile });
    const address = profile?.avatar_url ?? "";
    if (address === "" || !signedIn.value) releaseAvatar();
    else void fetchAvatar();
  }

  async function subscribe(subs: Subscriptions): Promise<void> {
    await Promise.all([
      subs.add<AuthState>(Topic.authState, (payload) => {
        if (snapshot.value === null) return;
        patch({ auth: payload });
        if (payload.mode !== "online") projectTree.value = null;
      }),
      subs.add<AgentStatus>(Topic.agentState, (payload) => patch({ agent: payload })),
      subs.add<ProjectTree>(Topic.projectTree, (payload) => {
        projectTree.value = payload;
      }),
      subs.add<LocalRoutingStatus>(Topic.localRoutingState, (payload) => patch({ local_routing: payload })),
      subs.add<AppNotification>(Topic.notification, (payload) => {
        if (!shownAsBanner(payload.code)) return;
        (staysUntilClosed(payload.code) ? showStickyBanner : showBanner)(bannerLevel(payload.level), payload.code, payload.message);
      }),
      subs.add<AccountProfile | null>(Topic.profileState, (payload) => applyProfile(payload)),
      subs.add<unknown>(Topic.deviceStabilityState, (payload) => patch({ device_stability: payload })),
      subs.add<NotificationCenterSnapshot>(Topic.notificationCenterState, (payload) =>
        patch({ notification_center: payload }),
      ),
      subs.add<unknown>(Topic.documentKeyringState, (payload) => patch({ document_keyring: payload })),
      subs.add<unknown>(Topic.contentWorkspaceState, (payload) => patch({ content_workspace: payload })),
    ]);
  }

  async function initialize(): Promise<void> {
    const subs = subscriptions.open();
    if (subs === null) return;
    await subscribe(subs);
    error.value = null;
    const state = await commands.getState();
    if (state.ok) {
      snapshot.value = state.value;
      const restart = takeRestartNotice();
      if (restart !== null) pendingNotices.push({ level: "warning", ...restart, sticky: true });
      for (const notice of state.value.startup_notices ?? []) {
        pendingNotices.push({ level: bannerLevel(notice.level), code: notice.code, message: notice.message, sticky: true });
      }
      if (banner.value === null) showPendingNotice();
      if (signedIn.value && (state.value.profile?.avatar_url ?? "") !== "") await fetchAvatar();
      if (signedIn.value) await refreshProjectTree(false);
    } else {
      error.value = toCommandError(state.failure, UNKNOWN_ERROR);
    }
    initialized.value = true;
  }

  async function dispose(): Promise<void> {
    pendingNotices.length = 0;
    clearBanner();
    releaseAvatar();
    await subscriptions.close();
  }

  async function loadVersion(): Promise<void> {
    const result = await commands.getVersion();
    if (result.ok) fetchedVersion.value = result.value;
  }

  /** Reads the project tree again; returns the failure, which `error` also holds, or null. */
  async function refreshProjectTree(refresh = true): Promise<CommandError | null> {
    if (!signedIn.value) {
      projectTree.value = null;
      return null;
    }
    const result = await commands.getProjectTree(refresh);
    if (result.ok) {
      projectTree.value = result.value;
      return null;
    }
    error.value = toCommandError(result.failure, UNKNOWN_ERROR);
    return error.value;
  }

  /** Signs in; a failure is shown as a banner and returned for the page to show in place. */
  async function login(request: commands.LoginRequest): Promise<CommandError | null> {
    busy.value = true;
    error.value = null;
    try {
      const failure = await adoptSignIn(await commands.login(request), "LOGIN_SUCCEEDED", "登录成功，正在加载工作区。");
      error.value = failure;
      return failure;
    } finally {
      busy.value = false;
    }
  }

  /** Replaces the whole view with the snapshot a sign-in (password or SMS login, registration)
   * returned and says so in the banner; a failure is shown there instead and returned. */
  async function adoptSignIn(result: IpcResult<AppSnapshot>, successCode: string, successText: string): Promise<CommandError | null> {
    if (!result.ok) {
      const failure = toCommandError(result.failure, UNKNOWN_ERROR);
      showBanner("error", failure.code, failure.message);
      return failure;
    }
    snapshot.value = result.value;
    await refreshProjectTree(false);
    showBanner("success", successCode, successText);
    return null;
  }

  /** Signs out (the page asks for confirmation first). */
  async function logout(): Promise<CommandError | null> {
    busy.value = true;
    error.value = null;
    try {
      const result = await commands.logout();
      releaseAvatar();
      projectTree.value = null;
      if (!result.ok) {
        const failure = toCommandError(result.failure, UNKNOWN_ERROR);
        error.value = failure;
        // The client signs out on this device even when the service did not confirm it; the
        // state says which happened, and the banner says so rather than "failed".
        const after = await commands.getState();
        if (after.ok) snapshot.value = after.value;
        if (after.ok && after.value.auth.mode !== "online") {
          showBanner("warning", failure.code, `已在本机退出登录，服务器未确认退出：${failure.message}`);
        } else {
          showBanner("error", failure.code, `退出登录失败：${failure.message}`);
        }
        return failure;
      }
      snapshot.value = result.value;
      return null;
    } finally {
      busy.value = false;
    }
  }

  async function runAgent(start: boolean): Promise<void> {
    busy.value = true;
    error.value = null;
    const result = start ? await commands.startAgent() : await commands.stopAgent();
    busy.value = false;
    if (result.ok) patch({ agent: result.value });
    else {
      const failure = toCommandError(result.failure, UNKNOWN_ERROR);
      error.value = failure;
      showBanner("error", failure.code, failure.message);
    }
  }

  return {
    snapshot,
    projectTree,
    busy,
    error,
    banner,
    avatarUrl,
    initialized,
    auth,
    mode,
    status,
    signedIn,
    session,
    deviceName,
    version,
    initialize,
    loadVersion,
    dispose,
    showBanner,
    bannerShows,
    clearBanner,
    refreshProjectTree,
    login,
    logout,
    adoptSignIn,
    startAgent: () => runAgent(true),
    stopAgent: () => runAgent(false),
  };
});
