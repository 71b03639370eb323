import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import NetworkIpRuleDialog from "../src/components/NetworkIpRuleDialog.vue";
import { freshPageEachTest } from "./support/fresh_page";

const policy = (revision: number) => ({ id: "pol", project_id: "p1", domain_id: "dom1", enabled: true, ip_mode: 2, revision, created_at: null, updated_at: null });

const fresh = freshPageEachTest();
let revision: number;
beforeEach(() => {
  revision = 4;
  fresh.bridge
    .answer("domain_rules_list", () => ({ policy: policy(revision), items: [] }))
    .answer("domain_rule_create", () => void revision++);
});

async function opened() {
  const wrapper = mount(NetworkIpRuleDialog, {
    props: { show: true, projectId: "p1", domainId: "dom1", hostname: "shop.vuru.test" },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

const input = (test: string) => document.querySelector<HTMLInputElement>(`[data-test="${test}"] input`)!;
async function type(test: string, value: string) {
  const field = input(test);
  field.value = value;
  field.dispatchEvent(new Event("input"));
  await flushPromises();
}

// Mounting the component library the first time takes long on a busy machine.
describe("the IP rule dialog", { timeout: 30_000 }, () => {
  it.each([
    ["  203.0.113.0/24 ", "  办公室 ", { cidr: "203.0.113.0/24", description: "办公室" }],
    ["198.51.100.7", "   ", { cidr: "198.51.100.7", description: null }],
  ])("trims what it sends (%j, %j) and carries the policy revision", async (cidr, description, sent) => {
    const wrapper = await opened();
    await type("ip-rule-cidr", cidr);
    await type("ip-rule-description", description);
    document.querySelector<HTMLButtonElement>('[data-test="ip-rule-save"]')!.click();
    await flushPromises();
    const create = fresh.bridge.calls.find((c) => c.command === "domain_rule_create");
    expect(create?.args).toEqual({
      projectId: "p1",
      domainId: "dom1",
      request: { ...sent, enabled: true, expires_at: null, rule_type: 1, expected_policy_revision: 4 },
    });
    // The list is read again, with the new revision.
    expect(fresh.bridge.called("domain_rules_list")).toBe(2);
    wrapper.unmount();
  });

  it("sends nothing for a blank address", async () => {
    const wrapper = await opened();
    await type("ip-rule-cidr", "   ");
    document.querySelector<HTMLButtonElement>('[data-test="ip-rule-save"]')!.click();
    await flushPromises();
    expect(fresh.bridge.called("domain_rule_create")).toBe(0);
    expect(document.body.textContent).toContain("请输入 IP 地址或 CIDR");
    wrapper.unmount();
  });
});
