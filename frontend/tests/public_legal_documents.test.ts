import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { usePublicLegalDocuments } from "../src/features/legal/public_documents";
import { FakeBridge } from "./support/fake_bridge";

const doc = (id: string) => ({ document_code: "terms", version_id: id, version_no: "1", title: "用户协议", content_text: "…", effective_at: "2026-01-01T00:00:00Z" });

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
});
afterEach(() => bridge.remove());

describe("public legal documents", () => {
  it("lists the scene's documents, keeps them when a later read fails, and a retry clears the failure", async () => {
    let fail = false;
    bridge.answer("legal_public_documents", (args) => {
      if (fail) throw { category: "API", code: "SERVICE_UNAVAILABLE", message: "服务当前暂不可用", status: 503, details: null, retryable: true };
      return { scene: args.scene, generated_at: "", documents: [doc("v1")] };
    });
    const legal = usePublicLegalDocuments("registration");
    await legal.load();
    expect(legal.documents.value.map((d) => d.version_id)).toEqual(["v1"]);
    expect(legal.error.value).toBeNull();

    fail = true;
    await legal.load();
    expect([legal.error.value?.code, legal.loading.value]).toEqual(["SERVICE_UNAVAILABLE", false]);
    expect(legal.documents.value.map((d) => d.version_id)).toEqual(["v1"]);

    fail = false;
    await legal.load();
    expect(legal.error.value).toBeNull();
    expect(bridge.calls.map((c) => c.args)).toEqual([{ scene: "registration" }, { scene: "registration" }, { scene: "registration" }]);
  });
});
