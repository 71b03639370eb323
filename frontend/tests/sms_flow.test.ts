import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { effectScope } from "vue";
import { phoneNumberProblem, smsCodeProblem, usePublicSmsFlow } from "../src/features/usePublicSmsFlow";
import { FakeBridge } from "./support/fake_bridge";

let bridge: FakeBridge;
const scope = effectScope();
beforeEach(() => {
  bridge = new FakeBridge()
    .answer("auth_human_challenge_create", () => ({ challenge_id: `c${bridge.called("auth_human_challenge_create")}`, mode: "arithmetic", image_data_url: "data:,", hint: "h", expires_at: "2030-01-01T00:00:00Z" }))
    .answer("auth_human_challenge_verify", () => ({ flow_id: "f1", expires_at: "2030-01-01T00:00:00Z", remaining_uses: 3 }))
    .answer("auth_sms_send", () => ({ challenge_id: "s1", status: "sent", phone_last4: "0000", expires_at: "2030-01-01T00:00:00Z", cooldown_seconds: 0 }))
    .answer("auth_sms_verify", (args) => ({ challenge_id: "s1", verified: (args.request as { code: string }).code === "123456", phone_last4: "0000", verified_at: null, expires_at: "2030-01-01T00:00:00Z" }));
});
afterEach(() => bridge.remove());

describe("phone and code checks", () => {
  it.each([
    ["+86", "", "请输入手机号"],
    ["+86", "1380013800a", "手机号只能包含数字"],
    ["+86", "2380013800", "手机号格式不正确"],
    ["+86", "13800138000", null],
    ["+852", "91234567", null],
  ])("%s %s", (cc, phone, problem) => expect(phoneNumberProblem(cc, phone)).toBe(problem));

  it("wants six digits", () => {
    expect(smsCodeProblem("12345")).toBe("请输入 6 位短信验证码");
    expect(smsCodeProblem(" 123456 ")).toBeNull();
  });
});

describe("the verification flow", () => {
  it("passes the picture answer with the scene and phone, then sends and checks the code", async () => {
    const flow = scope.run(() => usePublicSmsFlow("register"))!;
    await flow.loadChallenge();
    flow.phoneNumber.value = "13800138000";
    flow.answer.value = " 7 ";
    expect(await flow.requestCode()).toBe(true);
    expect(bridge.calls.find((c) => c.command === "auth_human_challenge_verify")?.args).toEqual({
      request: { challenge_id: "c1", answer: "7", scene: "register", country_code: "+86", phone_number: "13800138000" },
    });
    expect(bridge.calls.find((c) => c.command === "auth_sms_send")?.args).toEqual({ request: { flow_id: "f1" } });
    flow.code.value = "000000";
    expect(await flow.verifyCode()).toBe(false);
    expect(flow.problem.value).toBe("短信验证码不正确");
    flow.code.value = "123456";
    expect(await flow.verifyCode()).toBe(true);
    expect(flow.smsChallengeId.value).toBe("s1");
  });

  it("asks for a new picture after a refused answer and sends nothing", async () => {
    bridge.fail("auth_human_challenge_verify", "HUMAN_VERIFICATION_FAILED", "图形验证未通过");
    const flow = scope.run(() => usePublicSmsFlow("login"))!;
    await flow.loadChallenge();
    flow.phoneNumber.value = "13800138000";
    flow.answer.value = "8";
    expect(await flow.requestCode()).toBe(false);
    expect(flow.error.value?.message).toBe("图形验证未通过");
    expect(bridge.called("auth_sms_send")).toBe(0);
    expect(bridge.called("auth_human_challenge_create")).toBe(2);
  });

  it("checks the phone before anything is sent", async () => {
    const flow = scope.run(() => usePublicSmsFlow("reset_password"))!;
    await flow.loadChallenge();
    flow.answer.value = "7";
    expect(await flow.requestCode()).toBe(false);
    expect(flow.problem.value).toBe("请输入手机号");
    expect(bridge.called("auth_human_challenge_verify")).toBe(0);
  });
});
