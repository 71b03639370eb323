import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import SmsElevationStep, { type SmsStepResult } from "../src/components/SmsElevationStep.vue";

// Mounting the component library in jsdom is slow on a busy machine.
describe("the SMS elevation step", { timeout: 30_000 }, () => {
  let wrapper: VueWrapper | null = null;
  afterEach(() => {
    wrapper?.unmount();
    wrapper = null;
    vi.useRealTimers();
  });

  type Verify = (challengeId: string, code: string) => Promise<SmsStepResult<unknown>>;
  function step(verify = vi.fn<Verify>(async () => ({ ok: true, value: null }))) {
    setActivePinia(createPinia());
    const send = vi.fn(async () => ({ ok: true as const, value: { challengeId: "c1", sentTo: "尾号 0000 的手机", cooldownSeconds: 3 } }));
    wrapper = mount(SmsElevationStep, { props: { test: "sms", send, verify }, attachTo: document.body });
    const find = (name: string) => wrapper!.find(`[data-test="sms-${name}"]`);
    return { send, verify, find, w: wrapper };
  }

  it("counts the cooldown down on the send button and puts the focus on the code field", async () => {
    vi.useFakeTimers();
    const { send, find } = step();
    await find("send").trigger("click");
    await flushPromises();
    expect(send).toHaveBeenCalledTimes(1);
    expect(find("sent").text()).toBe("验证码已发送至 尾号 0000 的手机");
    expect(document.activeElement?.closest('[data-test="sms-code"]')).not.toBeNull();
    expect(find("send").text()).toBe("3 秒后重发");
    expect(find("send").attributes("disabled")).toBeDefined();
    await find("send").trigger("click");
    expect(send).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(find("send").text()).toBe("重新发送");
    expect(find("send").attributes("disabled")).toBeUndefined();
  });

  it("verifies six digits, then drops what it said of the sending", async () => {
    const { verify, find, w } = step();
    await find("send").trigger("click");
    await flushPromises();
    await find("code").find("input").setValue("12");
    await find("verify").trigger("click");
    expect(find("error").text()).toBe("请输入 6 位验证码");
    expect(verify).not.toHaveBeenCalled();
    await find("code").find("input").setValue("123456");
    await find("verify").trigger("click");
    await flushPromises();
    expect(verify).toHaveBeenCalledWith("c1", "123456");
    expect(w.emitted("verified")).toHaveLength(1);
    expect(find("sent").text()).toBe("发送验证码后输入短信中的 6 位数字。");
    expect(find("verify").exists()).toBe(false);
  });

  it("keeps the step and says why when the code is refused", async () => {
    const { find, w } = step(vi.fn<Verify>(async () => ({ ok: false, message: "验证码错误" })));
    await find("send").trigger("click");
    await flushPromises();
    await find("code").find("input").setValue("123456");
    await find("verify").trigger("click");
    await flushPromises();
    expect(find("error").text()).toBe("验证码错误");
    expect(w.emitted("verified")).toBeUndefined();
    expect(find("verify").exists()).toBe(true);
  });
});
