// One round of scripts/measure-memory --session, run in the client's page: every page of the
// signed-in frame through the page's own router (each opens or activates its tab as a click in the
// navigation does), every project's sections and project-bound pages, then all tabs closed through
// the tab bar's menu. Logs "session round R done: P pages" (R replaces the word ROUND below) or
// "session round R failed: ...".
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
  for (const page of pages) {
    await router.push(page);
    // Long enough for the page's loads against the loopback service to come back.
    await pause(600);
  }
  (await until(() => document.querySelector("[data-test=open-tabs]"), "the tab menu")).click();
  (await until(() => document.querySelector("[data-test=tabs-close-all]"), "关闭所有选项卡")).click();
  await until(() => document.querySelectorAll("[data-tab-id]").length === 1, "a tab strip with the dashboard alone");
  console.info(`session round ${round} done: ${pages.length} pages`);
})().catch((error) => console.error(`session round ${ROUND} failed: ${error}`));
