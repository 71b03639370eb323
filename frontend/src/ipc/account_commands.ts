// Typed wrappers of the signed-in account's profile, avatar, password and phone commands.
import { invoke } from "./bridge";
import type { SmsChallenge, SmsVerification } from "./types";
import type { PatchField } from "./control_plane_commands";

export interface Profile {
  user_id: string;
  username: string;
  namespace_slug: string;
  avatar_url: string | null;
  name: string | null;
  nickname: string | null;
  gender: number;
  email: string | null;
  email_verified: boolean;
  profile_revision: number;
  [key: string]: unknown;
}

export interface ProfileUpdateRequest {
  expected_profile_revision: number;
  name: PatchField<string>;
  nickname: PatchField<string>;
  gender: PatchField<number>;
  email: PatchField<string>;
}

export interface AccountPhone {
  status: string;
  bound: boolean;
  country_code: string | null;
  phone_last4: string | null;
  masked_phone: string | null;
  [key: string]: unknown;
}

export type PhoneScene = "bind_phone" | "change_phone";

export const AVATAR_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const AVATAR_MAX_BYTES = 10 * 1024 * 1024;
export const PASSWORD_MIN_CHARS = 6;

export const getProfile = () => invoke<Profile>("account_profile_get");
export const updateProfile = (request: ProfileUpdateRequest) => invoke<Profile>("account_profile_update", { request });
export const uploadAvatar = (dataBase64: string, mimeType: string, expectedProfileRevision: number) =>
  invoke<Profile>("account_avatar_upload", {
    request: { data_base64: dataBase64, mime_type: mimeType, expected_profile_revision: expectedProfileRevision },
  });
export const changePassword = (currentPassword: string, newPassword: string) =>
  invoke<unknown>("account_password_change", { request: { current_password: currentPassword, new_password: newPassword } });
export const getPhone = () => invoke<AccountPhone>("account_phone_get");
export const createPhoneSms = (scene: PhoneScene, countryCode: string, phoneNumber: string) =>
  invoke<SmsChallenge>("account_phone_sms_create", {
    request: { scene, country_code: countryCode, phone_number: phoneNumber },
  });
export const verifyPhoneSms = (challengeId: string, code: string) =>
  invoke<SmsVerification>("account_phone_sms_verify", { request: { challenge_id: challengeId, code } });
export const bindPhone = (smsChallengeId: string) =>
  invoke<unknown>("account_phone_bind", { request: { sms_challenge_id: smsChallengeId } });
export const changePhone = (currentPassword: string, smsChallengeId: string) =>
  invoke<unknown>("account_phone_change", {
    request: { current_password: currentPassword, sms_challenge_id: smsChallengeId },
  });
