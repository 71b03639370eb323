// Routes live after "#", so the window only ever asks the program for the entry page and its
// assets. Every page is its own chunk, loaded on first use.
import { watch } from "vue";
import { createRouter, createWebHashHistory, type Router, type RouteRecordRaw } from "vue-router";

export const pages = {
  AppFrame: () => import("./frame/AppFrame.vue"),
  LoginView: () => import("./views/LoginView.vue"),
  RegisterView: () => import("./views/RegisterView.vue"),
  PasswordResetView: () => import("./views/PasswordResetView.vue"),
  DesktopSettingsView: () => import("./views/DesktopSettingsView.vue"),
  DashboardView: () => import("./views/DashboardView.vue"),
  ProjectsView: () => import("./views/ProjectsView.vue"),
  ProjectCreateView: () => import("./views/ProjectCreateView.vue"),
  ProjectDetailView: () => import("./views/ProjectDetailView.vue"),
  NetworkView: () => import("./views/NetworkView.vue"),
  CapabilityPreviewView: () => import("./views/CapabilityPreviewView.vue"),
  DocumentsView: () => import("./views/DocumentsView.vue"),
  DevicesView: () => import("./views/DevicesView.vue"),
  ToolboxView: () => import("./views/ToolboxView.vue"),
  MyView: () => import("./views/MyView.vue"),
  AccountSecurityView: () => import("./views/AccountSecurityView.vue"),
  SettingsView: () => import("./views/SettingsView.vue"),
  ChangelogView: () => import("./views/ChangelogView.vue"),
  NotificationsView: () => import("./views/NotificationsView.vue"),
  AboutView: () => import("./views/AboutView.vue"),
};

export const routes: RouteRecordRaw[] = [
  { path: "/login", name: "login", component: pages.LoginView, meta: { public: true } },
  { path: "/register", name: "register", component: pages.RegisterView, meta: { public: true } },
  { path: "/password/reset", name: "password-reset", component: pages.PasswordResetView, meta: { public: true } },
  // The computer's own settings, for a signed-out user (signed in, the settings page has them).
  { path: "/login/settings", name: "desktop-settings", component: pages.DesktopSettingsView, meta: { public: true } },
  {
    path: "/",
    component: pages.AppFrame,
    children: [
      { path: "", redirect: "/dashboard" },
      { path: "dashboard", name: "dashboard", component: pages.DashboardView },
      { path: "projects", name: "projects", component: pages.ProjectsView },
      { path: "projects/new", name: "project-create", component: pages.ProjectCreateView },
      { path: "projects/:projectId/:section?", name: "project-detail", component: pages.ProjectDetailView },
      { path: "network/:projectId?", name: "network", component: pages.NetworkView },
      {
        path: "browser",
        name: "browser",
        component: pages.CapabilityPreviewView,
        props: { capability: "browser", title: "浏览器工作台", version: "V2" },
      },
      {
        path: "ai-collaboration",
        name: "ai-collaboration",
        component: pages.CapabilityPreviewView,
        props: { capability: "ai-collaboration", title: "AI 协作", version: "V2" },
      },
      { path: "documents/:projectId?", name: "documents", component: pages.DocumentsView },
      { path: "devices/:projectId?", name: "devices", component: pages.DevicesView },
      { path: "toolbox", name: "toolbox", component: pages.ToolboxView },
      { path: "me", name: "me", component: pages.MyView },
      { path: "account/security", name: "account-security", component: pages.AccountSecurityView },
      { path: "settings", name: "settings", component: pages.SettingsView },
      { path: "changelog", name: "changelog", component: pages.ChangelogView },
      { path: "notifications", name: "notifications", component: pages.NotificationsView },
      { path: "about", name: "about", component: pages.AboutView },
    ],
  },
  { path: "/:pathMatch(.*)*", redirect: "/dashboard" },
];

export interface GuardInput {
  isPublic: boolean;
  initialized: boolean;
  mode: string | null;
  status: string | null;
}

/** Where the guard sends the window, or null to stay. */
export function guardRedirect(input: GuardInput): string | null {
  if (!input.initialized || input.mode === null || input.status === "initializing") return null;
  const signedIn = input.mode === "online";
  if (signedIn && input.isPublic) return "/dashboard";
  if (!signedIn && !input.isPublic) return "/login";
  return null;
}

/** The guard's view of the session, supplied by the app store. */
export type GuardState = () => Omit<GuardInput, "isPublic">;

/** Resolves once the state says whether the session is initialised. */
export function untilInitialized(state: GuardState): Promise<void> {
  return new Promise((resolve) => {
    if (state().initialized) return resolve();
    const stop = watch(
      () => state().initialized,
      (initialized) => {
        if (!initialized) return;
        stop();
        resolve();
      },
    );
  });
}

export function createAppRouter(state: GuardState): Router {
  const router = createRouter({ history: createWebHashHistory(), routes });
  // A navigation made before the first snapshot (the start-up one among them) waits for it: the
  // guard cannot tell yet whether the page is allowed, and resolving it would load the signed-in
  // frame and its page for a window that is about to show the login page.
  router.beforeEach(async (to) => {
    if (!state().initialized) await untilInitialized(state);
    return guardRedirect({ ...state(), isPublic: to.meta.public === true }) ?? true;
  });
  return router;
}

/** Runs the guard for the current address (after initialisation or a session change). */
export function applyGuard(router: Router, state: GuardState): void {
  const current = router.currentRoute.value;
  const target = guardRedirect({ ...state(), isPublic: current.meta.public === true });
  if (target !== null && target !== current.path) void router.replace(target);
}
