// Typed wrappers of the public sign-in commands: human verification, SMS codes, registration,
// SMS login and password reset. None of them needs a session.
import { invoke, type IpcResult } from "./bridge";
import type {
  AppSnapshot,
  HumanChallenge,
  HumanVerificationGrant,
  PublicLegalDocumentCatalog,
  SmsChallenge,
  SmsScene,
  SmsVerification,
} from "./types";

export interface HumanVerificationRequest {
  challenge_id: string;
  answer: string;
  scene: SmsScene;
  country_code: string;
  phone_number: string;
}

export interface LegalProofInput {
  document_code: string;
  version_id: string;
  content_hash_sha256: string;
}

export interface RegisterRequest {
  username: string;
  namespace_slug: string;
  password: string;
  sms_challenge_id: string;
  device_name: string;
  legal_documents: LegalProofInput[];
}

export interface PasswordResetRequest {
  country_code: string;
  phone_number: string;
  sms_challenge_id: string;
  new_password: string;
}

export function createHumanChallenge(): Promise<IpcResult<HumanChallenge>> {
  return invoke<HumanChallenge>("auth_human_challenge_create");
}

export function verifyHumanChallenge(request: HumanVerificationRequest): Promise<IpcResult<HumanVerificationGrant>> {
  return invoke<HumanVerificationGrant>("auth_human_challenge_verify", { request });
}

export function sendSms(flowId: string): Promise<IpcResult<SmsChallenge>> {
  return invoke<SmsChallenge>("auth_sms_send", { request: { flow_id: flowId } });
}

export function verifySms(challengeId: string, code: string): Promise<IpcResult<SmsVerification>> {
  return invoke<SmsVerification>("auth_sms_verify", { request: { challenge_id: challengeId, code } });
}

export function smsLogin(smsChallengeId: string, deviceName: string): Promise<IpcResult<AppSnapshot>> {
  return invoke<AppSnapshot>("auth_sms_login", {
    request: { sms_challenge_id: smsChallengeId, device_name: deviceName },
  });
}

export function register(request: RegisterRequest): Promise<IpcResult<AppSnapshot>> {
  return invoke<AppSnapshot>("auth_register", { request });
}

export function resetPassword(request: PasswordResetRequest): Promise<IpcResult<unknown>> {
  return invoke<unknown>("auth_password_reset", { request });
}

export function publicLegalDocuments(scene: string): Promise<IpcResult<PublicLegalDocumentCatalog>> {
  return invoke<PublicLegalDocumentCatalog>("legal_public_documents", { scene });
}
