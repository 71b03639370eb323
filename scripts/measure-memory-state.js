// A probe of scripts/measure-memory, run in the client's page again and again until it answers:
// logs "page state STATE" once the page is in STATE, one of
//   login           the login page, the focus in its user-name field (keys typed now reach it)
//   dashboard USER  the dashboard, the status bar naming the session of USER
(() => {
  const state = "STATE";
  const holds = () => {
    if (state === "login") {
      const field = document.querySelector('[data-test="username"]');
      return field !== null && field.contains(document.activeElement);
    }
    const user = state.slice("dashboard ".length);
    const session = document.querySelector('[data-test="status-session"]');
    return document.querySelector('[data-test="dashboard"]') !== null &&
      session !== null && session.textContent.trim().startsWith(`${user} · `);
  };
  if (holds()) console.info(`page state ${state}`);
})();
