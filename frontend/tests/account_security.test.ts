import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import AccountSecurityView from "../src/views/AccountSecurityView.vue";
import type { AccountPhone, Profile } from "../src/ipc/account_commands";
import { freshPageEachTest } from "./support/fresh_page";

const profile: Profile = {
  user_id: "u1",
  username: "alice",
  namespace_slug: "alice",
  avatar_url: null,
  name: "Alice",
  nickname: null,
  gender: 0,
  email: null,
  email_verified: false,
  profile_revision: 3,
};
const phone: AccountPhone = { status: "bound", bound: true, country_code: "+86", phone_last4: "0000", masked_phone: "138****0000" };
const unreachable = (message: string) => ({ category: "NETWORK", code: "SERVER_UNREACHABLE", message, status: null, details: null, retryable: true });

// Mounting the component library in jsdom is slow on a busy machine.
describe("account security page", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  let wrapper: VueWrapper | null = null;
  const shown = (test: string) => wrapper!.find(`[data-test="${test}"]`);

  beforeEach(() => {
    fresh.bridge.answer("account_profile_get", () => profile).answer("account_phone_get", () => phone);
  });

  it("says in place which part could not be read, and shows each once its retry succeeds", async () => {
    fresh.bridge.failOnce("account_profile_get", unreachable("资料服务暂不可用")).failOnce("account_phone_get", unreachable("手机号服务暂不可用"));
    wrapper = fresh.keep(mount(AccountSecurityView));
    await flushPromises();
    expect(shown("profile-load-error").text()).toContain("无法加载个人资料");
    expect(shown("profile-load-error").text()).toContain("资料服务暂不可用");
    expect(shown("phone-load-error").text()).toContain("手机号服务暂不可用");
    expect(shown("phone-state").exists()).toBe(false);

    await shown("phone-load-error").find('[data-test="load-retry"]').trigger("click");
    await flushPromises();
    expect(shown("phone-load-error").exists()).toBe(false);
    expect(shown("phone-state").text()).toBe("已绑定 138****0000");
    // Each part keeps its own state: the profile still says why it is missing.
    expect(shown("profile-load-error").exists()).toBe(true);

    await shown("profile-load-error").find('[data-test="load-retry"]').trigger("click");
    await flushPromises();
    expect(shown("profile-load-error").exists()).toBe(false);
    expect((shown("profile-name").find("input").element as HTMLInputElement).value).toBe("Alice");
    expect(fresh.bridge.called("account_profile_get")).toBe(2);
    expect(fresh.bridge.called("account_phone_get")).toBe(2);
  });
});
