// Browser checks of the webhook tab of the network page against the stub bridge
// (frontend/tests/support/stub_webhooks.ts): items and deliveries come in pages, "加载更多" asks
// for the page after the last one shown and goes once the last page is in; payloads are text.
import assert from "node:assert/strict";
import { join } from "node:path";

const callsOf = (page, command) =>
  page.evaluate((c) => window.__STUB__.calls.filter((x) => x.command === c).map((x) => x.args), command);

export async function webhookChecks({ openPage, check, artifacts }) {
  await check("webhook items and deliveries load more pages; a hostile payload shows literally and runs nothing", async () => {
    const page = await openPage("online", "/network/p1");
    await page.locator(".n-tabs-tab").getByText("Webhook", { exact: true }).click();
    const panel = page.locator('[data-test="webhooks"]');
    await panel.locator('[data-inbox-id="wi1"]').click();

    const items = panel.locator('[data-test="webhook-item"]');
    await items.nth(1).waitFor();
    assert.equal(await items.count(), 2);
    await panel.locator('[data-test="items-more"]').click();
    await items.nth(2).waitFor();
    assert.equal(await items.count(), 3);
    await panel.locator('[data-test="items-more"]').waitFor({ state: "detached" });
    assert.deepEqual(await callsOf(page, "webhook_items_list"), [
      { inboxId: "wi1", beforeId: null, limit: 50 },
      { inboxId: "wi1", beforeId: "it2", limit: 50 },
    ]);
    // The newest item first, the older page after it.
    // Received times in the window's 24-hour form and the browser's zone (Asia/Shanghai).
    assert.match(await items.nth(0).textContent(), /2026-01-03 16:00:00/);
    assert.match(await items.nth(2).textContent(), /2026-01-01 16:00:00/);

    await items.nth(0).click();
    const detail = panel.locator('[data-test="webhook-detail"]');
    await detail.waitFor();
    assert.equal(await detail.locator('[data-test="webhook-body"]').textContent(), '<img src=x onerror="window.__HOSTILE__=1"><script>window.__HOSTILE__=2</script>');
    assert.match(await detail.textContent(), /<script>window\.__HOSTILE__=3<\/script>/);
    assert.match(await detail.textContent(), /order\\u\{202E\}7201/);
    await detail.locator('[data-test="webhook-headers-escaped"]').waitFor();

    const deliveries = detail.locator('[data-test="deliveries"] li');
    await deliveries.nth(1).waitFor();
    assert.equal(await deliveries.count(), 2);
    await detail.locator('[data-test="deliveries-more"]').click();
    await deliveries.nth(2).waitFor();
    await detail.locator('[data-test="deliveries-more"]').waitFor({ state: "detached" });
    assert.match(await deliveries.nth(2).textContent(), /第 3 次 · \/hooks\?attempt=3 · HTTP 502 · /);
    assert.deepEqual(await callsOf(page, "webhook_deliveries_list"), [
      { inboxId: "wi1", itemId: "it3", beforeId: null, limit: 50 },
      { inboxId: "wi1", itemId: "it3", beforeId: "it3-d2", limit: 50 },
    ]);

    assert.equal(await panel.locator("img, script").count(), 0);
    assert.equal(await page.evaluate(() => window.__HOSTILE__ ?? null), null);
    await page.screenshot({ path: join(artifacts, "network-webhooks.png"), fullPage: true });

    // The detail keeps to its column at the widths the window has: the full hash is ellipsised
    // and the actions wrap, nothing reaches past the page's right edge.
    for (const width of [1280, 1024]) {
      await page.setViewportSize({ width, height: 800 });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      const overflow = await page.evaluate(() => {
        const box = document.querySelector('[data-test="webhook-detail"]').getBoundingClientRect();
        const past = [...document.querySelectorAll('[data-test="webhook-detail"] *')]
          .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1)
          .map((e) => `${e.tagName}.${e.className}`);
        return { right: box.right, width: window.innerWidth, past, scroll: document.scrollingElement.scrollWidth };
      });
      assert.ok(overflow.right <= overflow.width + 1 && overflow.past.length === 0, `the webhook detail reaches past the page at ${width} px: ${JSON.stringify(overflow)}`);
    }

    // Another item starts again at its first page of deliveries.
    await items.nth(2).click();
    await detail.locator('[data-test="deliveries-more"]').waitFor();
    assert.equal(await deliveries.count(), 2);
    assert.deepEqual((await callsOf(page, "webhook_deliveries_list")).at(-1), { inboxId: "wi1", itemId: "it1", beforeId: null, limit: 50 });
    await page.close();
  });
}
