// The browser stub's answers for the account page: one profile whose revision moves with every
// save, a bound phone and a password change. A save whose e-mail ends "@taken.test" is refused
// as the service refuses an address another account holds. The settings are saved in place, and
// a test notification finds no notification service on the session bus.
import type { FakeBridge } from "./fake_bridge";

export function installAccountStubs(bridge: FakeBridge, initialSettings: Record<string, unknown>): void {
  const settings = { ...initialSettings };
  bridge
    .answer("settings_get", () => ({ settings: { ...settings }, autostart_enabled: false }))
    .answer("settings_update", (args) => {
      Object.assign(settings, args.request as Record<string, unknown>);
      return { settings: { ...settings }, autostart_enabled: false };
    })
    .answer("notification_test", () => {
      throw {
        category: "DESKTOP",
        code: "DESKTOP_PLUGIN_OPERATION_FAILED",
        message: "当前系统集成功能操作失败：GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not provided",
        status: null,
        details: null,
        retryable: true,
      };
    });
  const profile = {
    user_id: "u1",
    username: "demo",
    namespace_slug: "demo",
    avatar_url: null,
    name: "Ann",
    nickname: null as string | null,
    gender: 0,
    email: null as string | null,
    email_verified: false,
    profile_revision: 3,
  };
  type Field = { state: string; value?: unknown };
  bridge
    .answer("account_profile_get", () => ({ ...profile }))
    .answer("account_profile_update", (args) => {
      const r = args.request as Record<string, Field> & { expected_profile_revision: number };
      const email = r.email.state === "value" ? String(r.email.value) : null;
      if (email !== null && email.endsWith("@taken.test")) {
        throw { category: "API", code: "EMAIL_ALREADY_USED", message: "该邮箱已被其他账号使用", status: 409, details: null, retryable: false };
      }
      if (r.name.state === "value") profile.name = String(r.name.value);
      if (r.email.state === "value") profile.email = email;
      profile.profile_revision += 1;
      return { ...profile };
    })
    .answer("account_phone_get", () => ({ status: "bound", bound: true, country_code: "+86", phone_last4: "0000", masked_phone: "138****0000" }))
    .answer("account_password_change", () => {
      throw { category: "API", code: "INVALID_CREDENTIALS", message: "当前密码错误", status: 400, details: null, retryable: false };
    });
}
