import { describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import DocumentKeySetupDialog from "../src/components/DocumentKeySetupDialog.vue";
import type { DocumentKeyringStatus } from "../src/ipc/document_key_commands";
import { freshPageEachTest } from "./support/fresh_page";
import { ANY_STEERING, STEERING, STEERING_DRAWN } from "./support/direction_controls";

const FINGERPRINT = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

function status(patch: Partial<DocumentKeyringStatus> = {}): DocumentKeyringStatus {
  return {
    initialized: true,
    keyring_id: "k1",
    keyring_version: 1,
    algorithm: "x25519",
    current_device_key_registered: true,
    current_device_key_version: 1,
    current_device_authorized: true,
    authorization_request_id: null,
    rotation_required: false,
    local_device_key_available: true,
    local_master_key_available: true,
    ready: true,
    pending_authorizations: [],
    rotation_supported: false,
    rotation_blocked_reason: null,
    local_device_key_fingerprint_sha256: "11112222",
    ...patch,
  };
}

// Mounting the component library in jsdom is slow on a busy machine.
describe("document key dialog", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  const body = () => document.body;
  const click = async (test: string) => {
    (body().querySelector(`[data-test="${test}"]`) as HTMLElement).click();
    await flushPromises();
  };
  const sent = (command: string) => fresh.bridge.calls.filter((c) => c.command === command).map((c) => c.args);

  async function open(): Promise<VueWrapper> {
    const wrapper = fresh.keep(mount(DocumentKeySetupDialog, { props: { show: true }, attachTo: document.body }));
    await flushPromises();
    return wrapper;
  }

  it("sets up the keyring on a first device after the SMS elevation", async () => {
    let current = status({ initialized: false, current_device_key_registered: false, current_device_authorized: false, ready: false });
    let elevated = false;
    fresh.bridge
      .answer("document_keyring_get", () => current)
      .answer("document_key_elevation_state", () => ({ available: elevated, scope: null, expires_at: null, remaining_operations: 0 }))
      .answer("account_phone_get", () => ({ bound: true, masked_phone: "138****0000" }))
      .answer("document_key_elevation_sms_create", () => ({ challenge_id: "c1", status: "sent", phone_last4: "0000", expires_at: "", cooldown_seconds: 60 }))
      .answer("document_key_elevation_issue", () => {
        elevated = true;
        return { available: true, scope: "document_key", expires_at: null, remaining_operations: 1 };
      })
      .answer("document_keyring_initialize", () => (current = status()));
    const w = await open();
    expect((body().querySelector('[data-test="key-initialize"]') as HTMLButtonElement).disabled).toBe(true);
    await click("key-sms-send");
    expect(body().querySelector('[data-test="key-elevation"]')?.textContent).toContain("138****0000");
    const input = body().querySelector('[data-test="key-sms-code"] input') as HTMLInputElement;
    input.value = "123456";
    input.dispatchEvent(new Event("input"));
    await flushPromises();
    await click("key-sms-verify");
    expect(sent("document_key_elevation_issue")).toEqual([{ request: { sms_challenge_id: "c1", code: "123456" } }]);
    await click("key-initialize");
    expect(body().querySelector('[data-test="key-ready"]')).not.toBeNull();
    expect(w.emitted("ready")).toHaveLength(1);
  });

  it("approves another device with the fingerprint it showed", async () => {
    const request = {
      request_id: "r1",
      requested_device_id: "d2",
      requested_device_name: "laptop",
      requested_platform: "linux",
      requested_key_version: 1,
      status: 1,
      revision: 1,
      created_at: "",
      expires_at: "",
      requested_key_fingerprint_sha256: FINGERPRINT,
    };
    fresh.bridge
      .answer("document_keyring_get", () => status({ pending_authorizations: [request] }))
      .answer("document_key_elevation_state", () => ({ available: true, scope: null, expires_at: null, remaining_operations: 1 }))
      .answer("document_key_authorization_approve", () => status());
    await open();
    const shown = body().querySelector('[data-test="key-request-fingerprint"]')?.textContent ?? "";
    expect(shown.replace(/ /g, "")).toBe(FINGERPRINT);
    await click("key-approve");
    expect(sent("document_key_authorization_approve")).toEqual([{ requestId: "r1", expectedRequestedKeyFingerprintSha256: FINGERPRINT }]);
    // What was done is said in place of the code's notice; the request is gone.
    expect(body().querySelector('[data-test="key-notice"]')?.textContent).toBe("已批准 laptop 读取文档");
    expect(body().querySelector('[data-test="key-requests"]')).toBeNull();
  });

  // The name is the requesting device's own: an override in it must not turn the name of the
  // device the user is asked to let in.
  it("draws a requesting device's direction and control characters instead of obeying them", async () => {
    const request = {
      request_id: "r1",
      requested_device_id: "d2",
      requested_device_name: STEERING,
      requested_platform: `linux${STEERING}`,
      requested_key_version: 1,
      status: 1,
      revision: 1,
      created_at: "",
      expires_at: "",
      requested_key_fingerprint_sha256: FINGERPRINT,
    };
    fresh.bridge
      .answer("document_keyring_get", () => status({ pending_authorizations: [request] }))
      .answer("document_key_elevation_state", () => ({ available: true, scope: null, expires_at: null, remaining_operations: 1 }))
      .answer("document_key_authorization_approve", () => status());
    await open();
    expect(body().querySelector('[data-test="key-request-device"]')?.textContent).toBe(`${STEERING_DRAWN} · linux${STEERING_DRAWN}`);
    expect(body().querySelector('[data-test="key-requests"]')?.textContent).not.toMatch(ANY_STEERING);
    await click("key-approve");
    expect(body().querySelector('[data-test="key-notice"]')?.textContent).toBe(`已批准 ${STEERING_DRAWN} 读取文档`);
  });

  it("shows this device's fingerprint before it asks for access, and a refusal in place", async () => {
    fresh.bridge
      .answer("document_keyring_get", () => status({ current_device_authorized: false, ready: false, local_master_key_available: false, local_device_key_fingerprint_sha256: FINGERPRINT }))
      .answer("document_key_elevation_state", () => ({ available: false, scope: null, expires_at: null, remaining_operations: 0 }))
      .fail("document_key_authorization_request_create", "DOCUMENT_KEY_REQUEST_PENDING", "已有待处理的授权申请");
    await open();
    expect(body().querySelector('[data-test="key-local-fingerprint"]')?.textContent?.replace(/ /g, "")).toBe(FINGERPRINT);
    await click("key-request");
    expect(body().querySelector('[data-test="key-error"]')?.textContent).toBe("已有待处理的授权申请");
  });
});
