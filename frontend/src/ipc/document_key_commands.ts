// Typed wrappers of the document keyring commands of this device.
import { invoke } from "./bridge";
import type { SmsChallenge } from "./types";

export interface DocumentKeyAuthorization {
  request_id: string;
  requested_device_id: string;
  requested_device_name: string | null;
  requested_platform: string | null;
  requested_key_version: number;
  status: number | string;
  revision: number;
  created_at: string;
  expires_at: string;
  requested_key_fingerprint_sha256: string | null;
}

export interface DocumentKeyringStatus {
  initialized: boolean;
  keyring_id: string | null;
  keyring_version: number | null;
  algorithm: string | null;
  current_device_key_registered: boolean;
  current_device_key_version: number | null;
  current_device_authorized: boolean;
  authorization_request_id: string | null;
  rotation_required: boolean;
  local_device_key_available: boolean;
  local_master_key_available: boolean;
  ready: boolean;
  pending_authorizations: DocumentKeyAuthorization[];
  rotation_supported: boolean;
  rotation_blocked_reason: string | null;
  local_device_key_fingerprint_sha256: string | null;
}

export interface SecurityElevationState {
  available: boolean;
  scope: string | null;
  expires_at: string | null;
  remaining_operations: number;
}

export interface AccountPhone {
  bound: boolean;
  masked_phone: string | null;
  [key: string]: unknown;
}

export const getKeyring = () => invoke<DocumentKeyringStatus>("document_keyring_get");
export const initializeKeyring = () => invoke<DocumentKeyringStatus>("document_keyring_initialize");
export const registerDeviceKey = () => invoke<DocumentKeyringStatus>("document_key_device_register");
export const unlockEnvelope = () => invoke<DocumentKeyringStatus>("document_key_envelope_unlock");
export const getElevation = () => invoke<SecurityElevationState>("document_key_elevation_state");
export const createElevationSms = () => invoke<SmsChallenge>("document_key_elevation_sms_create");
export const issueElevation = (smsChallengeId: string, code: string) =>
  invoke<SecurityElevationState>("document_key_elevation_issue", { request: { sms_challenge_id: smsChallengeId, code } });
export const requestAuthorization = () => invoke<unknown>("document_key_authorization_request_create");
/** Approves a request; the fingerprint is the one shown to the user, which the keyring checks. */
export const approveAuthorization = (requestId: string, expectedRequestedKeyFingerprintSha256: string) =>
  invoke<DocumentKeyringStatus>("document_key_authorization_approve", { requestId, expectedRequestedKeyFingerprintSha256 });
export const rejectAuthorization = (requestId: string, reasonCode: string) =>
  invoke<DocumentKeyringStatus>("document_key_authorization_reject", { requestId, request: { reason_code: reasonCode } });
export const getAccountPhone = () => invoke<AccountPhone>("account_phone_get");
