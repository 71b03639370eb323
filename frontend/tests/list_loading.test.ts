import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createMemoryHistory, createRouter } from "vue-router";
import CaptureList from "../src/components/network/CaptureList.vue";
import { listShows } from "../src/features/list_state";
import DevicesView from "../src/views/DevicesView.vue";
import DocumentsView from "../src/views/DocumentsView.vue";
import NotificationsView from "../src/views/NotificationsView.vue";
import ProjectsView from "../src/views/ProjectsView.vue";
import WebhooksPanel from "../src/views/network/WebhooksPanel.vue";
import { useAppStore } from "../src/stores/app";
import { useNetworkStore } from "../src/stores/network";
import { useNotificationsStore } from "../src/stores/notifications";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

describe("what a loading list shows", () => {
  it.each([
    ["nothing answered yet", { loaded: false, count: 0 }, "loading"],
    ["answered empty", { loaded: true, count: 0 }, "empty"],
    ["answered empty, a later read failed", { loaded: true, count: 0, failed: true }, "empty"],
    ["a first read failed", { loaded: false, count: 0, failed: true }, "nothing"],
    ["entries held", { loaded: true, count: 3 }, "entries"],
    ["entries held, a later read failed", { loaded: true, count: 3, failed: true }, "entries"],
  ] as const)("%s", (_name, progress, shows) => {
    expect(listShows(progress)).toBe(shows);
  });
});

const emptyTree = { config_revision: 1, project_host_suffix: "vuru.test", groups: [], projects: [], devices: [] };
const emptyCenter = { unread_count: 0, notifications: [], next_before_id: null, has_more: false, announcements: [], synchronized_at: "1" };

function routed(path: string, pattern: string, component: unknown): () => Promise<VueWrapper> {
  return async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: pattern, component: component as never }] });
    await router.push(path);
    return mount({ template: "<router-view />" }, { global: { plugins: [router] }, attachTo: document.body });
  };
}

interface Row {
  /** The command whose answer the test holds back. */
  held: string;
  /** Its answer once let go: a list with nothing in it. */
  empty: unknown;
  /** The page's words for that empty list. */
  emptyText: string;
  /** The other answers the page needs. */
  answers?: Record<string, unknown>;
  open: () => Promise<VueWrapper>;
}

const rows: Array<[string, Row]> = [
  [
    "devices",
    {
      held: "device_list_full",
      empty: { config_revision: 1, devices: [] },
      emptyText: "暂无设备",
      open: async () => mount(DevicesView, { attachTo: document.body }),
    },
  ],
  [
    "projects",
    {
      held: "project_tree_get",
      empty: emptyTree,
      emptyText: "还没有项目，先新建一个吧",
      answers: { app_get_state: snapshot("online") },
      open: async () => {
        void useAppStore().initialize();
        await flushPromises();
        return routed("/", "/:any(.*)*", ProjectsView)();
      },
    },
  ],
  [
    "captures",
    {
      held: "capture_list",
      empty: { items: [], total: 0 },
      emptyText: "还没有请求记录",
      answers: { capture_control_state: { paused: false, disabled_project_ids: [] } },
      open: async () => {
        const w = mount(CaptureList, { props: { columns: [], filtered: false }, attachTo: document.body });
        void useNetworkStore().initialize();
        return w;
      },
    },
  ],
  [
    "webhook inboxes",
    {
      held: "webhook_inboxes_list",
      empty: { items: [] },
      emptyText: "暂无收件箱",
      open: async () => mount(WebhooksPanel, { props: { projectId: null }, attachTo: document.body }),
    },
  ],
  [
    "webhook fallback routes",
    {
      held: "webhook_fallback_routes_list",
      empty: { items: [] },
      emptyText: "暂无兜底路由",
      answers: { webhook_inboxes_list: { items: [] } },
      open: async () => mount(WebhooksPanel, { props: { projectId: "p1" }, attachTo: document.body }),
    },
  ],
  [
    "notifications",
    {
      held: "notification_center_get",
      empty: emptyCenter,
      emptyText: "暂无通知",
      open: async () => {
        void useNotificationsStore().initialize(null, true);
        return mount(NotificationsView, { attachTo: document.body });
      },
    },
  ],
  [
    "a project's document",
    {
      held: "document_project_state",
      empty: {
        server: null,
        workspace: null,
        local_versions: [],
        local_head_version_id: null,
        local_published_version_id: null,
        cross_device_key_protocol_ready: true,
      },
      emptyText: "创建文档",
      open: routed("/documents/p1", "/documents/:projectId?", DocumentsView),
    },
  ],
];

// Mounting the component library in jsdom is slow on a busy machine.
describe("a list while its first answer is awaited", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  let waiting: Array<() => void> = [];

  beforeEach(() => {
    waiting = [];
  });
  afterEach(() => {
    for (const release of waiting) release();
  });

  function answerAll(row: Row): void {
    for (const [command, answer] of Object.entries(row.answers ?? {})) fresh.bridge.answer(command, () => answer);
  }
  const loadingMark = () => document.body.querySelector('[data-test="list-loading"]');

  it.each(rows)("%s: says it is loading, and that it is empty only once the answer says so", async (_name, row) => {
    answerAll(row);
    fresh.bridge.answer(row.held, () => new Promise((resolve) => waiting.push(() => resolve(row.empty))));
    fresh.keep(await row.open());
    await flushPromises();
    expect(fresh.bridge.called(row.held)).toBeGreaterThan(0);
    expect(loadingMark()?.textContent).toContain("正在加载");
    expect(document.body.textContent).not.toContain(row.emptyText);

    for (const release of waiting.splice(0)) release();
    await flushPromises();
    expect(loadingMark()).toBeNull();
    expect(document.body.textContent).toContain(row.emptyText);
  });

  it.each(rows)("%s: a failed first read says neither", async (_name, row) => {
    answerAll(row);
    fresh.bridge.fail(row.held, "READ_FAILED", "读取失败");
    fresh.keep(await row.open());
    await flushPromises();
    expect(loadingMark()).toBeNull();
    expect(document.body.textContent).not.toContain(row.emptyText);
  });
});
