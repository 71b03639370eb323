// The `workspace` store: the open tabs, the active one and their refresh counters. Navigation is
// handed in by the frame (the store never imports the router), so the tab rules can be tested
// on their own.
import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { DASHBOARD_TAB, type Tab } from "../frame/tabs";

export type Navigate = (route: string) => void;

export const useWorkspaceStore = defineStore("workspace", () => {
  const tabs = ref<Tab[]>([{ ...DASHBOARD_TAB }]);
  const activeId = ref<string | null>(DASHBOARD_TAB.id);
  const counters = ref<Record<string, number>>({ [DASHBOARD_TAB.id]: 0 });

  const activeTab = computed(() => tabs.value.find((t) => t.id === activeId.value) ?? null);
  const hasClosable = computed(() => tabs.value.some((t) => t.closable));

  function counter(id: string): number {
    return counters.value[id] ?? 0;
  }

  /** Makes the route's tab the active one, adding it when it is new. */
  function synchronize(tab: Tab | null): void {
    if (tab === null) return;
    const existing = tabs.value.find((t) => t.id === tab.id);
    if (existing !== undefined) {
      existing.title = tab.title;
      existing.route = tab.route;
    } else {
      tabs.value.push({ ...tab });
      counters.value[tab.id] = 0;
    }
    activeId.value = tab.id;
  }

  function ensureDashboard(): void {
    if (!tabs.value.some((t) => t.id === DASHBOARD_TAB.id)) {
      tabs.value.unshift({ ...DASHBOARD_TAB });
      counters.value[DASHBOARD_TAB.id] = counter(DASHBOARD_TAB.id);
    }
  }

  function activate(tab: Tab, navigate: Navigate): void {
    activeId.value = tab.id;
    navigate(tab.route);
  }

  /** Activates the tab `step` places after the active one (before it when negative), wrapping. */
  function cycle(step: number, navigate: Navigate): void {
    if (tabs.value.length < 2) return;
    const index = Math.max(0, tabs.value.findIndex((t) => t.id === activeId.value));
    const count = tabs.value.length;
    activate(tabs.value[(((index + step) % count) + count) % count], navigate);
  }

  function close(id: string, navigate: Navigate): void {
    const index = tabs.value.findIndex((t) => t.id === id);
    if (index < 0 || !tabs.value[index].closable) return;
    const wasActive = activeId.value === id;
    tabs.value.splice(index, 1);
    delete counters.value[id];
    ensureDashboard();
    if (!wasActive) return;
    const next = tabs.value[index - 1] ?? tabs.value[0] ?? DASHBOARD_TAB;
    activate(next, navigate);
  }

  function closeOthers(id: string, navigate: Navigate): void {
    const keep = tabs.value.find((t) => t.id === id);
    tabs.value = tabs.value.filter((t) => !t.closable || t.id === id);
    for (const key of Object.keys(counters.value)) {
      if (!tabs.value.some((t) => t.id === key)) delete counters.value[key];
    }
    if (keep !== undefined) activate(keep, navigate);
  }

  function closeAll(navigate: Navigate): void {
    tabs.value = tabs.value.filter((t) => !t.closable);
    ensureDashboard();
    for (const key of Object.keys(counters.value)) {
      if (!tabs.value.some((t) => t.id === key)) delete counters.value[key];
    }
    const dashboard = tabs.value.find((t) => t.id === DASHBOARD_TAB.id) ?? tabs.value[0];
    activate(dashboard, navigate);
  }

  /** After a project is deleted: its tabs go; "projects" (else the first tab) takes over when the
   * active tab was one of them. */
  function closeProject(projectId: string, navigate: Navigate): void {
    const activeRemoved = activeTab.value?.project_id === projectId;
    tabs.value = tabs.value.filter((t) => t.project_id !== projectId);
    for (const key of Object.keys(counters.value)) {
      if (!tabs.value.some((t) => t.id === key)) delete counters.value[key];
    }
    ensureDashboard();
    if (!activeRemoved) return;
    const next = tabs.value.find((t) => t.id === "projects") ?? tabs.value[0];
    activate(next, navigate);
  }

  /** Drops every tab but the dashboard's, without navigating (the account's tabs at sign-out). */
  function reset(): void {
    tabs.value = [{ ...DASHBOARD_TAB }];
    counters.value = { [DASHBOARD_TAB.id]: counter(DASHBOARD_TAB.id) };
    activeId.value = DASHBOARD_TAB.id;
  }

  /** Removes a tab that is not the active one without navigating (a form that is done). */
  function discard(id: string): void {
    const tab = tabs.value.find((t) => t.id === id);
    if (tab === undefined || !tab.closable || activeId.value === id) return;
    tabs.value = tabs.value.filter((t) => t.id !== id);
    delete counters.value[id];
  }

  function refresh(id: string, navigate: Navigate): void {
    const tab = tabs.value.find((t) => t.id === id);
    if (tab === undefined) return;
    if (activeId.value !== id) activate(tab, navigate);
    counters.value[id] = counter(id) + 1;
  }

  return {
    tabs,
    activeId,
    activeTab,
    hasClosable,
    counter,
    synchronize,
    activate,
    cycle,
    close,
    closeOthers,
    closeAll,
    closeProject,
    refresh,
    reset,
    discard,
  };
});
