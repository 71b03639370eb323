import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import WebhooksPanel from "../src/views/network/WebhooksPanel.vue";
import { acceptanceProofs, pendingVersions } from "../src/features/legal/acceptance";
import { formatRecentTime } from "../src/features/datetime";
import type { PublicLegalDocument } from "../src/ipc/types";
import type { LegalRequirements } from "../src/ipc/webhook_commands";
import { freshPageEachTest } from "./support/fresh_page";
import { ANY_STEERING, STEERING, STEERING_DRAWN, STEERING_HEADER_DRAWN } from "./support/direction_controls";

const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';

const inbox = {
  id: "i1",
  project_id: "p1",
  domain_id: "d1",
  name: "Stripe",
  public_id: "pub",
  auth_mode: 2,
  public_url: "https://hooks.example.test/pub",
  status: 1,
  revision: 3,
  received_count: 1,
  stored_bytes: 10,
};
const item = { id: "it1", inbox_id: "i1", method: "POST", received_at: "2026-01-01T00:00:00Z", content_type: "text/html", request_body_size: 80 };

function requirement(code: string, version: string, accepted = false) {
  return { document_code: code, name: code, public_slug: code, version_id: version, version_no: "1", title: `${code} 条款`, content_hash_sha256: `h-${version}`, effective_at: "2026-01-01", accepted_at: null, accepted };
}
function published(code: string, version: string, text = "正文"): PublicLegalDocument {
  return {
    document_code: code,
    name: code,
    public_slug: code,
    description: null,
    required_for_registration: false,
    version_id: version,
    version_no: "1",
    title: `${code} 条款`,
    summary: null,
    content_text: text,
    content_hash_sha256: `h-${version}`,
    effective_at: "2026-01-01",
    published_at: "2026-01-01",
  };
}

describe("legal acceptance rules", () => {
  const requirements: LegalRequirements = {
    scene: "webhook_storage",
    fulfilled: false,
    generated_at: "",
    documents: [requirement("storage", "v2"), requirement("privacy", "v1", true)],
  };

  it.each([
    ["an unread version", [published("storage", "v2")], [], true, { ok: false, message: "请先阅读《storage 条款》" }],
    ["a version the catalogue lacks", [published("storage", "v1")], ["v2"], true, { ok: false, message: "《storage 条款》当前版本无法读取，暂不能同意" }],
    ["a catalogue text with another digest", [{ ...published("storage", "v2"), content_hash_sha256: "other" }], ["v2"], true, { ok: false }],
    ["no tick", [published("storage", "v2")], ["v2"], false, { ok: false, message: "请勾选已阅读并同意" }],
    ["read and ticked", [published("storage", "v2")], ["v2"], true, { ok: true, proofs: [{ document_code: "storage", version_id: "v2", content_hash_sha256: "h-v2" }] }],
  ])("%s", (_name, catalogue, shown, ticked, expected) => {
    const pending = pendingVersions(requirements, catalogue);
    expect(pending.map((p) => p.versionId)).toEqual(["v2"]);
    expect(acceptanceProofs(pending, new Set(shown), ticked)).toMatchObject(expected);
  });
});

// Mounting the component library in jsdom is slow on a busy machine.
describe("webhooks panel", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();

  beforeEach(() => {
    fresh.bridge
      .answer("webhook_inboxes_list", () => ({ items: [inbox] }))
      .answer("webhook_fallback_routes_list", () => ({ items: [] }))
      .answer("webhook_items_list", () => ({ items: [item], next_before_id: null }))
      .answer("webhook_deliveries_list", () => ({ items: [], next_before_id: null }))
      .answer("webhook_item_get", () => ({
        ...item,
        host: "hooks.example.test",
        path: "/pub",
        query: "",
        path_and_query: "/pub",
        headers: [{ name: "X-Evil", value: HOSTILE }],
        body_base64: "",
        body_text: HOSTILE,
        payload_hash_sha256: "ab",
      }));
  });
  afterEach(() => {
    delete (window as { __pwned?: number }).__pwned;
  });

  async function mountPanel(): Promise<VueWrapper> {
    const wrapper = fresh.keep(mount(WebhooksPanel, { props: { projectId: "p1" }, attachTo: document.body }));
    await flushPromises();
    return wrapper;
  }

  // The panel with inbox i1's first item open.
  async function openFirstItem(): Promise<VueWrapper> {
    const w = await mountPanel();
    await w.find('[data-inbox-id="i1"]').trigger("click");
    await flushPromises();
    await w.find('[data-test="webhook-item"]').trigger("click");
    await flushPromises();
    return w;
  }

  it("shows a hostile payload as text and runs nothing", async () => {
    const w = await openFirstItem();
    const detail = w.find('[data-test="webhook-detail"]');
    expect(w.find('[data-test="webhook-body"]').text()).toBe(HOSTILE);
    expect(detail.text()).toContain(HOSTILE);
    expect(detail.findAll("img, script")).toHaveLength(0);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("draws a payload's direction and control characters instead of obeying them", async () => {
    fresh.bridge.answer("webhook_item_get", () => ({
      ...item,
      content_type: STEERING,
      host: "hooks.example.test",
      path: "/pub",
      query: `n=${STEERING}`,
      path_and_query: `/pub?n=${STEERING}`,
      headers: [{ name: "X-Note", value: STEERING }],
      body_base64: "",
      body_text: STEERING,
      payload_hash_sha256: "ab",
    }));
    const w = await openFirstItem();
    const detail = w.get('[data-test="webhook-detail"]');
    expect(w.get('[data-test="webhook-body"]').text()).toBe(STEERING_DRAWN);
    expect(detail.get("h3").text()).toBe(`POST /pub?n=${STEERING_DRAWN}`);
    expect(detail.get("h3").attributes("title")).toBe(`POST /pub?n=${STEERING_DRAWN}`);
    // A header by the header rule, in a webhook item's upper case.
    expect(detail.get("td").text()).toBe(STEERING_HEADER_DRAWN.replace(/\\u\{([0-9a-f]+)\}/g, (_m, hex: string) => `\\u{${hex.toUpperCase()}}`));
    expect(detail.get('[data-test="webhook-headers-escaped"]').text()).toBe("部分请求头含不可显示的字符，已转义显示。");
    expect(detail.text()).not.toMatch(ANY_STEERING);
  });

  it("shows a form body as its decoded fields, and the body as received on demand", async () => {
    const body = "order_id=A-1025&status=refunded&note=%E9%83%A8%E5%88%86+%E9%80%80%E6%AC%BE&x=%3Cb%3E";
    fresh.bridge.answer("webhook_item_get", () => ({
      ...item,
      content_type: "Application/X-WWW-Form-Urlencoded; charset=utf-8",
      host: null,
      path: "/pub",
      query: "",
      path_and_query: "/pub",
      headers: [{ name: "Content-Type", value: "application/x-www-form-urlencoded" }],
      body_base64: "",
      body_text: body,
      payload_hash_sha256: "ab",
    }));
    const w = await openFirstItem();
    const fields = () => w.findAll('[data-test="webhook-form-fields"] tr').map((r) => [r.get("th").text(), r.get("td").text()]);
    expect(fields()).toEqual([["order_id", "A-1025"], ["status", "refunded"], ["note", "部分 退款"], ["x", "<b>"]]);
    // Plain headers need no note.
    expect(w.find('[data-test="webhook-headers-escaped"]').exists()).toBe(false);
    expect(w.find('[data-test="webhook-body"]').exists()).toBe(false);
    await w.get('[data-test="webhook-body-raw"]').trigger("click");
    expect(w.get('[data-test="webhook-body"]').text()).toBe(body);
    expect(w.find('[data-test="webhook-form-fields"]').exists()).toBe(false);
    await w.get('[data-test="webhook-body-raw"]').trigger("click");
    expect(fields()).toHaveLength(4);
  });

  it.each([
    ["with its host", "hooks.example.test", "hooks.example.test · SHA-256 ab"],
    ["without a host", null, "SHA-256 ab"],
  ])("names the payload's hash %s", async (_name, host, line) => {
    fresh.bridge.answer("webhook_item_get", () => ({ ...item, host, path: "/pub", query: "", path_and_query: "/pub", headers: [], body_base64: "", body_text: "", payload_hash_sha256: "ab" }));
    const w = await openFirstItem();
    expect(w.find('[data-test="webhook-detail"] p.muted').text()).toBe(line);
  });

  // The reply carries the delivery as the service recorded its outcome and the execution itself.
  const completedAt = "2026-01-01T00:00:02Z";
  const execution = (over: Record<string, unknown>) => ({
    request_id: "r1",
    capture_id: null,
    developer_request_id: null,
    status_code: 201,
    headers: [{ name: "X-Order-Id", value: "o-7" }],
    body_base64: btoa('{"ok":true}'),
    body_size: 11,
    duration_ms: 12,
    execution_route: "LOCAL_DIRECT",
    error_code: null,
    error_message: null,
    ...over,
  });
  it.each([
    ["an answer", { response_status_code: 201, response_duration_ms: 12, error_message: null }, execution({}), `重放结果：HTTP 201 · 12 ms · ${formatRecentTime(completedAt)}`],
    [
      "a failure",
      { response_status_code: null, response_duration_ms: 3, status: 4, error_code: "TARGET_CONNECT_FAILED", error_message: "无法连接目标服务" },
      execution({ status_code: null, headers: [], body_base64: "", body_size: 0, duration_ms: 3, error_code: "TARGET_CONNECT_FAILED", error_message: "无法连接目标服务" }),
      `重放结果：3 ms · 无法连接目标服务 · ${formatRecentTime(completedAt)}`,
    ],
  ])("shows what the target gave the replay just made: %s", async (_name, outcome, executed, line) => {
    const delivery = {
      id: "dl1",
      inbox_item_id: "it1",
      target_domain_id: "d1",
      target_path_and_query: "/pub",
      delivery_type: 1,
      status: 3,
      attempt_no: 1,
      started_at: "2026-01-01T00:00:01Z",
      completed_at: completedAt,
      error_code: null,
      created_at: "2026-01-01T00:00:01Z",
      ...outcome,
    };
    fresh.bridge
      .answer("webhook_replay", () => ({ delivery, execution: executed }))
      .answer("webhook_deliveries_list", () => ({ items: [delivery], next_before_id: null }));
    const w = await openFirstItem();
    expect(w.find('[data-test="replay-answer"]').text()).toBe("");
    await w.find('[data-test="replay"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-test="replay-answer"]').text()).toBe(line);
    // What the target answered is shown whole: its status, its headers as sent and its body.
    const response = w.find('[data-test="webhook-detail"] [data-test="response-viewer"]');
    expect(response.exists()).toBe(executed.status_code !== null);
    if (executed.status_code !== null) {
      expect(response.find('[data-test="response-status"]').text()).toBe("201");
      expect(response.find('[data-test="response-headers"]').text()).toBe("X-Order-Id: o-7");
      expect(response.find('[data-test="response-body"]').text()).toBe('{"ok":true}');
      expect(w.find('[data-test="deliveries"]').text()).toContain("/pub · HTTP 201 · 12 ms");
    } else {
      // The delivery's error stands apart from what comes before it.
      expect(w.find('[data-test="deliveries"]').text()).toMatch(/ · 无法连接目标服务$/);
    }
  });

  it("writes an item's body size in the window's units", async () => {
    fresh.bridge.answer("webhook_items_list", () => ({ items: [{ ...item, request_body_size: 1536 }], next_before_id: null }));
    const w = await mountPanel();
    await w.find('[data-inbox-id="i1"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-test="webhook-item"]').text()).toContain("text/html · 1.5 KiB");
  });

  it("reloads on a realtime refresh that names webhooks, not on others", async () => {
    await mountPanel();
    const before = fresh.bridge.called("webhook_inboxes_list");
    fresh.bridge.emit("vexlin://realtime-refresh", { reason: "event", domains: ["projects"] });
    await flushPromises();
    expect(fresh.bridge.called("webhook_inboxes_list")).toBe(before);
    fresh.bridge.emit("vexlin://realtime-refresh", { reason: "event", domains: ["webhooks"] });
    await flushPromises();
    expect(fresh.bridge.called("webhook_inboxes_list")).toBe(before + 1);
  });

  describe("creating an inbox", () => {
    const body = () => document.body;
    const click = async (selector: string) => {
      (body().querySelector(selector) as HTMLElement).click();
      await flushPromises();
    };
    async function openLegal(acceptAnswer: () => unknown) {
      fresh.bridge
        .answer("legal_requirements", () => ({ scene: "webhook_storage", fulfilled: false, generated_at: "", documents: [requirement("storage", "v2")] }))
        .answer("legal_public_documents", () => ({ scene: "webhook_storage", generated_at: "", documents: [published("storage", "v2", HOSTILE)] }))
        .answer("legal_accept", acceptAnswer)
        .answer("webhook_inbox_create", () => ({ inbox, ingest_secret: "whsec_topsecret", secret_header: "X-Vexlin-Secret", ingest_url: inbox.public_url }));
      await mountPanel();
      await click('[data-test="inbox-create"]');
      const name = body().querySelector('[data-test="inbox-name"] input') as HTMLInputElement;
      name.value = "Orders";
      name.dispatchEvent(new Event("input"));
      await flushPromises();
      await click('[data-test="inbox-submit"]');
    }

    it("refuses a version it did not show, then accepts what was read", async () => {
      await openLegal(() => ({ scene: "webhook_storage", fulfilled: true, generated_at: "", documents: [] }));
      (body().querySelector('[data-test="legal-tick"]') as HTMLElement).click();
      await click('[data-test="legal-accept"]');
      expect(body().querySelector('[data-test="legal-error"]')?.textContent).toBe("请先阅读《storage 条款》");
      expect(fresh.bridge.called("legal_accept")).toBe(0);

      await click('[data-test="legal-read"]');
      // The legal text is text, whatever it holds.
      expect(body().querySelector('[data-test="legal-document-text"]')?.textContent).toBe(HOSTILE);
      await click('[data-test="legal-accept"]');
      expect(fresh.bridge.calls.find((c) => c.command === "legal_accept")?.args).toEqual({
        request: { scene: "webhook_storage", documents: [{ document_code: "storage", version_id: "v2", content_hash_sha256: "h-v2" }] },
      });
      expect(fresh.bridge.calls.find((c) => c.command === "webhook_inbox_create")?.args).toEqual({
        request: { project_id: "p1", name: "Orders", auth_mode: 2, response_mode: 1 },
      });
      // The ingestion secret is masked until revealed.
      const secret = () => body().querySelector('[data-test="ingest-secret"]')?.textContent ?? "";
      expect(secret()).not.toContain("whsec_topsecret");
      await click('[data-test="ingest-secret-reveal"]');
      expect(secret()).toContain("whsec_topsecret");
      expect(JSON.stringify(localStorage)).not.toContain("whsec");
      expect(body().querySelectorAll('[data-test="legal-acceptance-dialog"] img, [data-test="legal-acceptance-dialog"] script')).toHaveLength(0);
    });

    it("shows the command's own refusal and creates nothing", async () => {
      await openLegal(() => {
        throw { category: "API", code: "LEGAL_VERSION_OUTDATED", message: "协议版本已更新，请重新阅读", status: 409, details: null, retryable: false };
      });
      await click('[data-test="legal-read"]');
      (body().querySelector('[data-test="legal-tick"]') as HTMLElement).click();
      await click('[data-test="legal-accept"]');
      expect(body().querySelector('[data-test="legal-error"]')?.textContent).toBe("协议版本已更新，请重新阅读");
      expect(fresh.bridge.called("webhook_inbox_create")).toBe(0);
    });
  });
});
