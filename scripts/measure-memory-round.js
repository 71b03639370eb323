// One round of scripts/measure-memory --session, run in the client's page: every page of the
// signed-in frame through the page's own router (each opens or activates its tab as a click in the
// navigation does), every project's sections and project-bound pages, then all tabs closed through
// the tab bar's menu. Logs "session round R done: P pages, E elements, closed pages still held: ..."
// (R replaces the word ROUND below; E counts the document's elements afterwards, and with
// VURU_MEMORY_PROBE set the pages still held are the closed ones whose elements outlive a garbage
// collection) or "session round R failed: ...".
(async () => {
  const round = ROUND;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (find, what) => {
    for (let i = 0; i < 100; i += 1) {
      const found = find();
      if (found) return found;
      await pause(50);
    }
    throw new Error(`${what} did not appear`);
  };
  const app = document.querySelector("#app").__vue_app__;
  const router = app.config.globalProperties.$router;
  const projects = app.config.globalProperties.$pinia._s.get("app").projectTree?.projects ?? [];
  const pages = [
    "/dashboard",
    "/projects",
    "/projects/new",
    "/network",
    "/browser",
    "/ai-collaboration",
    "/documents",
    "/devices",
    "/toolbox",
    "/me",
    "/account/security",
    "/settings",
    "/changelog",
    "/about",
  ];
  for (const { id } of projects) {
    for (const section of ["domains", "routing", "events", "history", "document", "settings"]) {
      pages.push(`/projects/${id}/${section}`);
    }
    pages.push(`/network/${id}`, `/documents/${id}`, `/devices/${id}`);
  }
  // Each page's root element, held weakly: one still there, detached, after the garbage is
  // collected is a page that something keeps after it was closed.
  const held = PROBE ? (window.__sessionPages ??= []) : [];
  for (const page of pages) {
    await router.push(page);
    // Long enough for the page's loads against the loopback service to come back.
    await pause(600);
    const root = document.querySelector(".frame__page")?.firstElementChild;
    if (root) held.push({ page, element: new WeakRef(root) });
  }
  (await until(() => document.querySelector("[data-test=open-tabs]"), "the tab menu")).click();
  (await until(() => document.querySelector("[data-test=tabs-close-all]"), "关闭所有选项卡")).click();
  await until(() => document.querySelectorAll("[data-tab-id]").length === 1, "a tab strip with the dashboard alone");
  // With the probe on (PROBE below reads true), garbage enough for the collector to run, then the
  // closed pages whose elements it left; weak references clear between tasks. Off, the heap is
  // left as the session made it.
  const probe = PROBE;
  const kept = {};
  if (probe) {
    for (let i = 0; i < 40; i += 1) {
      const junk = [];
      for (let j = 0; j < 4000; j += 1) junk.push(new Array(64).fill(j));
      await pause(10);
    }
    for (let i = held.length - 1; i >= 0; i -= 1) {
      const element = held[i].element.deref();
      if (element === undefined) held.splice(i, 1);
      else if (!element.isConnected) kept[held[i].page] = (kept[held[i].page] ?? 0) + 1;
    }
  }
  const elements = document.getElementsByTagName("*").length;
  const keptText = probe ? Object.entries(kept).map(([page, count]) => `${page} ${count}`).join(", ") || "none" : "not probed";
  console.info(`session round ${round} done: ${pages.length} pages, ${elements} elements, closed pages still held: ${keptText}`);
})().catch((error) => console.error(`session round ${ROUND} failed: ${error}`));
