// The phone verification shared by SMS login, registration and password reset: a picture
// challenge, then an SMS code for the phone number, then the code's check. The page carries the
// verified SMS challenge id on to its own command.
import { computed, onScopeDispose, ref, shallowRef } from "vue";
import * as auth from "../ipc/auth_commands";
import type { CommandError } from "../ipc/bridge";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import type { HumanChallenge, SmsScene } from "../ipc/types";

export const SMS_CODE_LENGTH = 6;

/** Mainland numbers: 11 digits starting with 1; other regions: 5 to 15 digits. */
export function phoneNumberProblem(countryCode: string, phone: string): string | null {
  const digits = phone.trim();
  if (digits === "") return "请输入手机号";
  if (!/^\d+$/.test(digits)) return "手机号只能包含数字";
  if (countryCode === "+86" ? !/^1\d{10}$/.test(digits) : digits.length < 5 || digits.length > 15) return "手机号格式不正确";
  return null;
}

export function smsCodeProblem(code: string): string | null {
  return /^\d{6}$/.test(code.trim()) ? null : "请输入 6 位短信验证码";
}

export function usePublicSmsFlow(scene: SmsScene) {
  const countryCode = ref("+86");
  const phoneNumber = ref("");
  const challenge = shallowRef<HumanChallenge | null>(null);
  const answer = ref("");
  const code = ref("");
  const smsChallengeId = ref<string | null>(null);
  const verified = ref(false);
  const cooldown = ref(0);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);
  const problem = ref<string | null>(null);
  let timer: ReturnType<typeof setInterval> | null = null;

  const canRequestCode = computed(() => !busy.value && cooldown.value === 0 && challenge.value !== null);

  function fail(failure: Parameters<typeof toCommandError>[0]): void {
    error.value = toCommandError(failure, UNKNOWN_ERROR);
  }

  function startCooldown(seconds: number): void {
    cooldown.value = Math.max(0, Math.floor(seconds));
    if (timer !== null) clearInterval(timer);
    if (cooldown.value === 0) return;
    timer = setInterval(() => {
      cooldown.value = Math.max(0, cooldown.value - 1);
      if (cooldown.value === 0 && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    }, 1000);
  }

  /** A new picture; `keepError` leaves the last failure on screen (after a refused answer). */
  async function loadChallenge(keepError = false): Promise<void> {
    busy.value = true;
    if (!keepError) error.value = null;
    answer.value = "";
    const result = await auth.createHumanChallenge();
    busy.value = false;
    if (result.ok) challenge.value = result.value;
    else fail(result.failure);
  }

  /** Checks the picture answer and asks for an SMS code. */
  async function requestCode(): Promise<boolean> {
    problem.value = phoneNumberProblem(countryCode.value, phoneNumber.value);
    if (problem.value === null && answer.value.trim() === "") problem.value = "请输入图形验证答案";
    if (problem.value !== null || challenge.value === null) return false;
    busy.value = true;
    error.value = null;
    try {
      const grant = await auth.verifyHumanChallenge({
        challenge_id: challenge.value.challenge_id,
        answer: answer.value.trim(),
        scene,
        country_code: countryCode.value,
        phone_number: phoneNumber.value.trim(),
      });
      if (!grant.ok) {
        fail(grant.failure);
        // A challenge is good for one answer: a new picture for the next try.
        void loadChallenge(true);
        return false;
      }
      const sms = await auth.sendSms(grant.value.flow_id);
      if (!sms.ok) {
        fail(sms.failure);
        return false;
      }
      smsChallengeId.value = sms.value.challenge_id;
      verified.value = false;
      startCooldown(sms.value.cooldown_seconds);
      return true;
    } finally {
      busy.value = false;
    }
  }

  /** Checks the typed SMS code; on success the SMS challenge id is ready for the page. */
  async function verifyCode(): Promise<boolean> {
    if (smsChallengeId.value === null) {
      problem.value = "请先获取短信验证码";
      return false;
    }
    problem.value = smsCodeProblem(code.value);
    if (problem.value !== null) return false;
    busy.value = true;
    error.value = null;
    const result = await auth.verifySms(smsChallengeId.value, code.value.trim());
    busy.value = false;
    if (!result.ok) {
      fail(result.failure);
      return false;
    }
    verified.value = result.value.verified;
    if (!verified.value) problem.value = "短信验证码不正确";
    return verified.value;
  }

  onScopeDispose(() => {
    if (timer !== null) clearInterval(timer);
  });

  return {
    countryCode,
    phoneNumber,
    challenge,
    answer,
    code,
    smsChallengeId,
    verified,
    cooldown,
    busy,
    error,
    problem,
    canRequestCode,
    loadChallenge,
    requestCode,
    verifyCode,
  };
}

export type PublicSmsFlow = ReturnType<typeof usePublicSmsFlow>;
