/*
 * Defines plain value types whose json_fields tables drive both parsing and writing, so each
 * type's JSON form is stated once, beside its members. Service answers come in as the Response
 * types, and what the user interface needs of them is carried on in the summary and status views.
 * Request bodies carry sealed key material and revisions as plain strings and numbers. The two
 * Stored types are what the key storage code writes to and reads from the credential store.
 * Nothing here checks meaning: zero versions, foreign identifiers and malformed key texts parse
 * normally and are left to the code that uses the values.
 */
#pragma once
// The records of the document keyring: the service's answers (read strictly: unknown members
// skipped, a repeated member or a missing required one refused, the positional array form
// accepted), the request bodies, the front end's views (the authorisation summary, the keyring
// status, the elevation state), the one structured command argument, and the two records kept in
// the credential store. Everything is written compact in member order, an absent optional as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/auth/records.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::document_keyring {

using auth::SecurityElevationResponse;
using auth::SecurityElevationState;

// --- Answers of the service ---

struct DocumentKeyringStateResponse {
  // Plain flags start as false, so a default-constructed value describes an account with no
  // keyring and a device that is neither registered nor authorised.
  bool initialized = false;
  // The keyring's identity, version and algorithm are optional one by one; the type does not
  // enforce that they are present together, so a reader has to test each before using it.
  std::optional<Uuid> keyring_id;
  std::optional<std::uint64_t> keyring_version;
  std::optional<std::string> algorithm;
  // Registered and authorised are separate facts: a device can have its public key on record and
  // still have no access to the master key.
  bool current_device_key_registered = false;
  std::optional<std::uint32_t> current_device_key_version;
  bool current_device_authorized = false;
  // Null when the answer names no authorisation request for this device.
  std::optional<Uuid> authorization_request_id;
  bool rotation_required = false;

  static constexpr std::string_view json_name = "DocumentKeyringStateResponse";
  // Each entry pairs a wire name with a member pointer. The compiler does not compare the two, so
  // swapping two members of the same type compiles and silently exchanges their values. The order
  // is part of the format as well: it fixes the written order and the meaning of the positional
  // array form.
  static constexpr auto json_fields = json::fields(
      json::field("initialized", &DocumentKeyringStateResponse::initialized),
      json::field("keyring_id", &DocumentKeyringStateResponse::keyring_id),
      json::field("keyring_version", &DocumentKeyringStateResponse::keyring_version),
      json::field("algorithm", &DocumentKeyringStateResponse::algorithm),
      json::field("current_device_key_registered", &DocumentKeyringStateResponse::current_device_key_registered),
      json::field("current_device_key_version", &DocumentKeyringStateResponse::current_device_key_version),
      json::field("current_device_authorized", &DocumentKeyringStateResponse::current_device_authorized),
      json::field("authorization_request_id", &DocumentKeyringStateResponse::authorization_request_id),
      json::field("rotation_required", &DocumentKeyringStateResponse::rotation_required));
};

// What the service holds about one device's public key. It has no private part; that exists only
// in StoredDeviceDocumentKey.
struct DeviceDocumentKeyResponse {
  Uuid key_id;
  Uuid device_id;
  // Device key versions are 32-bit and keyring versions 64-bit throughout this header; the two
  // count different things and are not interchangeable.
  std::uint32_t key_version = 0;
  std::string algorithm;
  // Kept as the text that was received. Decoding and the length check happen where the key is
  // used, so a malformed key does not make the whole answer fail to parse.
  std::string public_key;
  // The service's own statement of the fingerprint. The views carry fingerprints under other
  // member names, and the summary's is computed from the key bytes.
  std::string fingerprint_sha256;
  std::uint32_t status = 0;
  bool authorized = false;
  // Optional because a key need not have an authorisation request attached to it.
  std::optional<Uuid> authorization_request_id;
  Timestamp registered_at;

  static constexpr std::string_view json_name = "DeviceDocumentKeyResponse";
  static constexpr auto json_fields = json::fields(
      json::field("key_id", &DeviceDocumentKeyResponse::key_id), json::field("device_id", &DeviceDocumentKeyResponse::device_id),
      json::field("key_version", &DeviceDocumentKeyResponse::key_version),
      json::field("algorithm", &DeviceDocumentKeyResponse::algorithm),
      json::field("public_key", &DeviceDocumentKeyResponse::public_key),
      json::field("fingerprint_sha256", &DeviceDocumentKeyResponse::fingerprint_sha256),
      json::field("status", &DeviceDocumentKeyResponse::status),
      json::field("authorized", &DeviceDocumentKeyResponse::authorized),
      json::field("authorization_request_id", &DeviceDocumentKeyResponse::authorization_request_id),
      json::field("registered_at", &DeviceDocumentKeyResponse::registered_at));
};

// A master key sealed for one device. check_device_envelope decides from these members whether the
// envelope is meant for this device before its contents are of use.
struct DocumentKeyEnvelopeResponse {
  Uuid envelope_id;
  Uuid keyring_id;
  // Starts at 0, a value check_device_envelope refuses, so an envelope whose version was never
  // filled in cannot pass as a real one.
  std::uint64_t keyring_version = 0;
  Uuid sender_device_id;
  // Must equal the session's device id. The sender's id above is not part of that comparison.
  Uuid recipient_device_id;
  // Any non-zero value passes check_device_envelope, which does not compare it with the local key
  // version.
  std::uint32_t recipient_key_version = 0;
  std::string algorithm;
  // Only 1 is accepted at present. A new envelope form needs a change in check_device_envelope as
  // well as a new number here.
  std::uint32_t envelope_version = 0;
  // This text and the next two belong to one sealing operation: the encapsulated key, the sealed
  // bytes and a hash of the associated data. Mixing values from different envelopes gives a set
  // that cannot be opened.
  std::string encapsulated_key;
  std::string ciphertext;
  std::string aad_sha256;
  Timestamp created_at;

  static constexpr std::string_view json_name = "DocumentKeyEnvelopeResponse";
  static constexpr auto json_fields = json::fields(
      json::field("envelope_id", &DocumentKeyEnvelopeResponse::envelope_id),
      json::field("keyring_id", &DocumentKeyEnvelopeResponse::keyring_id),
      json::field("keyring_version", &DocumentKeyEnvelopeResponse::keyring_version),
      json::field("sender_device_id", &DocumentKeyEnvelopeResponse::sender_device_id),
      json::field("recipient_device_id", &DocumentKeyEnvelopeResponse::recipient_device_id),
      json::field("recipient_key_version", &DocumentKeyEnvelopeResponse::recipient_key_version),
      json::field("algorithm", &DocumentKeyEnvelopeResponse::algorithm),
      json::field("envelope_version", &DocumentKeyEnvelopeResponse::envelope_version),
      json::field("encapsulated_key", &DocumentKeyEnvelopeResponse::encapsulated_key),
      json::field("ciphertext", &DocumentKeyEnvelopeResponse::ciphertext),
      json::field("aad_sha256", &DocumentKeyEnvelopeResponse::aad_sha256),
      json::field("created_at", &DocumentKeyEnvelopeResponse::created_at));
};

// A request by one device for access to the keyring, with what an approver needs: who asks, for
// which key, and until when.
struct DocumentKeyAuthorizationRequestResponse {
  Uuid request_id;
  Uuid requested_device_id;
  Uuid requested_key_id;
  // Belongs with requested_key_id and requested_public_key: the three describe the same key, so an
  // approval has to take them from one answer.
  std::uint32_t requested_key_version = 0;
  std::uint32_t status = 0;
  // The value that expected_revision in the approve and reject bodies corresponds to, with the
  // same 64-bit width.
  std::uint64_t revision = 0;
  Timestamp expires_at;
  std::string requested_device_name;
  std::string requested_platform;
  // The key a sealed master key would be addressed to. It stops at this type:
  // DocumentKeyAuthorizationSummary has no member for it.
  std::string requested_public_key;
  Timestamp created_at;

  static constexpr std::string_view json_name = "DocumentKeyAuthorizationRequestResponse";
  static constexpr auto json_fields = json::fields(
      json::field("request_id", &DocumentKeyAuthorizationRequestResponse::request_id),
      json::field("requested_device_id", &DocumentKeyAuthorizationRequestResponse::requested_device_id),
      json::field("requested_key_id", &DocumentKeyAuthorizationRequestResponse::requested_key_id),
      json::field("requested_key_version", &DocumentKeyAuthorizationRequestResponse::requested_key_version),
      json::field("status", &DocumentKeyAuthorizationRequestResponse::status),
      json::field("revision", &DocumentKeyAuthorizationRequestResponse::revision),
      json::field("expires_at", &DocumentKeyAuthorizationRequestResponse::expires_at),
      json::field("requested_device_name", &DocumentKeyAuthorizationRequestResponse::requested_device_name),
      json::field("requested_platform", &DocumentKeyAuthorizationRequestResponse::requested_platform),
      json::field("requested_public_key", &DocumentKeyAuthorizationRequestResponse::requested_public_key),
      json::field("created_at", &DocumentKeyAuthorizationRequestResponse::created_at));
};

// The first seven members of DocumentKeyAuthorizationRequestResponse under the same names. Device
// name, platform, public key and creation time are absent, so this answer alone cannot fill a
// summary.
struct DocumentKeyAuthorizationCreateResponse {
  Uuid request_id;
  Uuid requested_device_id;
  Uuid requested_key_id;
  std::uint32_t requested_key_version = 0;
  std::uint32_t status = 0;
  std::uint64_t revision = 0;
  Timestamp expires_at;

  static constexpr std::string_view json_name = "DocumentKeyAuthorizationCreateResponse";
  static constexpr auto json_fields = json::fields(
      json::field("request_id", &DocumentKeyAuthorizationCreateResponse::request_id),
      json::field("requested_device_id", &DocumentKeyAuthorizationCreateResponse::requested_device_id),
      json::field("requested_key_id", &DocumentKeyAuthorizationCreateResponse::requested_key_id),
      json::field("requested_key_version", &DocumentKeyAuthorizationCreateResponse::requested_key_version),
      json::field("status", &DocumentKeyAuthorizationCreateResponse::status),
      json::field("revision", &DocumentKeyAuthorizationCreateResponse::revision),
      json::field("expires_at", &DocumentKeyAuthorizationCreateResponse::expires_at));
};

struct DocumentKeyAuthorizationListResponse {
  // Wrapped in an object under "items" and not sent as a bare array. No requests means an empty
  // vector; the member itself is not optional.
  std::vector<DocumentKeyAuthorizationRequestResponse> items;

  static constexpr std::string_view json_name = "DocumentKeyAuthorizationListResponse";
  static constexpr auto json_fields = json::fields(json::field("items", &DocumentKeyAuthorizationListResponse::items));
};


// --- Request bodies ---

struct DeviceDocumentKeyRegisterBody {
  // Version and key travel together; for a key made by ensure_device_key the version is
  // kDeviceKeyVersion, which is 1.
  std::uint32_t key_version = 0;
  std::string public_key;

  static constexpr std::string_view json_name = "DeviceDocumentKeyRegisterBody";
  static constexpr auto json_fields = json::fields(json::field("key_version", &DeviceDocumentKeyRegisterBody::key_version),
                                                   json::field("public_key", &DeviceDocumentKeyRegisterBody::public_key));
};

// Carries the new master key only in sealed form. The body names no keyring, version or recipient,
// so those have to be settled outside it.
struct DocumentKeyringInitializeBody {
  std::string encapsulated_key;
  std::string ciphertext;
  std::string aad_sha256;

  static constexpr std::string_view json_name = "DocumentKeyringInitializeBody";
  static constexpr auto json_fields =
      json::fields(json::field("encapsulated_key", &DocumentKeyringInitializeBody::encapsulated_key),
                   json::field("ciphertext", &DocumentKeyringInitializeBody::ciphertext),
                   json::field("aad_sha256", &DocumentKeyringInitializeBody::aad_sha256));
};

// The same three sealed values as for initialising, here for the requesting device, plus the
// revision the decision was based on.
struct DocumentKeyAuthorizationApproveBody {
  std::string encapsulated_key;
  std::string ciphertext;
  std::string aad_sha256;
  // Take it from the request the user was shown. A revision fetched afresh at approval time could
  // belong to a state the user never saw.
  std::uint64_t expected_revision = 0;

  static constexpr std::string_view json_name = "DocumentKeyAuthorizationApproveBody";
  static constexpr auto json_fields =
      json::fields(json::field("encapsulated_key", &DocumentKeyAuthorizationApproveBody::encapsulated_key),
                   json::field("ciphertext", &DocumentKeyAuthorizationApproveBody::ciphertext),
                   json::field("aad_sha256", &DocumentKeyAuthorizationApproveBody::aad_sha256),
                   json::field("expected_revision", &DocumentKeyAuthorizationApproveBody::expected_revision));
};

// Needs no key material, only the revision and a reason.
struct DocumentKeyAuthorizationRejectBody {
  std::uint64_t expected_revision = 0;
  // A plain string, while the command argument's reason_code is optional, so the code between them
  // has to choose a text when the front end gives none.
  std::string reason_code;

  static constexpr std::string_view json_name = "DocumentKeyAuthorizationRejectBody";
  static constexpr auto json_fields =
      json::fields(json::field("expected_revision", &DocumentKeyAuthorizationRejectBody::expected_revision),
                   json::field("reason_code", &DocumentKeyAuthorizationRejectBody::reason_code));
};

// --- Views for the front end ---

// One authorisation request as the front end sees it. The requested key itself is not passed on,
// only its fingerprint: the user compares it with the one the requesting device shows before
// approving, since the service relays the key unauthenticated.
struct DocumentKeyAuthorizationSummary {
  Uuid request_id;
  Uuid requested_device_id;
  std::string requested_device_name;
  std::string requested_platform;
  std::uint32_t requested_key_version = 0;
  std::uint32_t status = 0;
  // Kept in the view so that the revision the user saw is at hand when the decision is sent.
  std::uint64_t revision = 0;
  Timestamp created_at;
  Timestamp expires_at;
  // Lower-case hex SHA-256 of the 32 decoded key bytes; null for a key text that is not one.
  std::optional<std::string> requested_key_fingerprint_sha256;

  // Works from the full request because the key text is needed for the fingerprint and is then
  // dropped, as is requested_key_id. It returns a plain value and no error: a malformed key yields
  // a summary with a null fingerprint, so one bad request does not spoil a list.
  static DocumentKeyAuthorizationSummary from(const DocumentKeyAuthorizationRequestResponse& request);

  static constexpr std::string_view json_name = "DocumentKeyAuthorizationSummary";
  // Only the fingerprint entry is marked json::nullable_required; the other optional members in
  // this header are listed without it, so the mark has to stay with that entry when the table is
  // edited.
  static constexpr auto json_fields = json::fields(
      json::field("request_id", &DocumentKeyAuthorizationSummary::request_id),
      json::field("requested_device_id", &DocumentKeyAuthorizationSummary::requested_device_id),
      json::field("requested_device_name", &DocumentKeyAuthorizationSummary::requested_device_name),
      json::field("requested_platform", &DocumentKeyAuthorizationSummary::requested_platform),
      json::field("requested_key_version", &DocumentKeyAuthorizationSummary::requested_key_version),
      json::field("status", &DocumentKeyAuthorizationSummary::status),
      json::field("revision", &DocumentKeyAuthorizationSummary::revision),
      json::field("created_at", &DocumentKeyAuthorizationSummary::created_at),
      json::field("expires_at", &DocumentKeyAuthorizationSummary::expires_at),
      json::field("requested_key_fingerprint_sha256", &DocumentKeyAuthorizationSummary::requested_key_fingerprint_sha256,
                  json::nullable_required));
};

// Says that rotation needs the X25519 public keys of all still trusted devices, which the service
// does not supply. It is a view of static text, so it must be copied into a std::string before it
// can be a member of the status.
inline constexpr std::string_view kRotationBlockedReason =
    "当前冻结 Server 尚未提供全部仍受信文档设备的 X25519 公钥目录，客户端不会伪造多设备 Keyring 轮换。";

// What the front end knows of the keyring. The default value is the initial status.
struct DocumentKeyringStatus {
  // The first nine members repeat DocumentKeyringStateResponse in name, type and order, so a field
  // added to the answer has to be added here too before the front end can see it.
  bool initialized = false;
  std::optional<Uuid> keyring_id;
  std::optional<std::uint64_t> keyring_version;
  std::optional<std::string> algorithm;
  bool current_device_key_registered = false;
  std::optional<std::uint32_t> current_device_key_version;
  bool current_device_authorized = false;
  std::optional<Uuid> authorization_request_id;
  bool rotation_required = false;
  // This and the next flag concern the local credential store, unlike the flags above, which
  // mirror the service. The two sides can disagree: a device may be registered while its private
  // key is lost locally.
  bool local_device_key_available = false;
  bool local_master_key_available = false;
  // A stored value, not derived by this type. Whoever changes one of the other flags has to set it
  // again.
  bool ready = false;
  // Holds summaries and not the service's requests, so the requested public keys do not reach the
  // front end this way either.
  std::vector<DocumentKeyAuthorizationSummary> pending_authorizations;
  bool rotation_supported = false;
  // Null is written when no reason is set, so the front end always finds the member.
  std::optional<std::string> rotation_blocked_reason;
  // The fingerprint (as in the summary) of this device's stored key, for the user to compare.
  std::optional<std::string> local_device_key_fingerprint_sha256;

  // The JSON text of a command result.
  Result<std::string, json::Error> to_json() const { return json::to_text(*this); }

  static constexpr std::string_view json_name = "DocumentKeyringStatus";
  static constexpr auto json_fields = json::fields(
      json::field("initialized", &DocumentKeyringStatus::initialized),
      json::field("keyring_id", &DocumentKeyringStatus::keyring_id),
      json::field("keyring_version", &DocumentKeyringStatus::keyring_version),
      json::field("algorithm", &DocumentKeyringStatus::algorithm),
      json::field("current_device_key_registered", &DocumentKeyringStatus::current_device_key_registered),
      json::field("current_device_key_version", &DocumentKeyringStatus::current_device_key_version),
      json::field("current_device_authorized", &DocumentKeyringStatus::current_device_authorized),
      json::field("authorization_request_id", &DocumentKeyringStatus::authorization_request_id),
      json::field("rotation_required", &DocumentKeyringStatus::rotation_required),
      json::field("local_device_key_available", &DocumentKeyringStatus::local_device_key_available),
      json::field("local_master_key_available", &DocumentKeyringStatus::local_master_key_available),
      json::field("ready", &DocumentKeyringStatus::ready),
      json::field("pending_authorizations", &DocumentKeyringStatus::pending_authorizations),
      json::field("rotation_supported", &DocumentKeyringStatus::rotation_supported),
      json::field("rotation_blocked_reason", &DocumentKeyringStatus::rotation_blocked_reason),
      json::field("local_device_key_fingerprint_sha256", &DocumentKeyringStatus::local_device_key_fingerprint_sha256));
};


// --- Command argument ---

// The `request` argument of document_key_authorization_reject.
struct DocumentKeyRejectCommandRequest {
  // Optional, so a rejection without a reason still parses; null and an empty string remain
  // distinguishable to the code that reads it.
  std::optional<std::string> reason_code;

  static constexpr std::string_view json_name = "DocumentKeyRejectCommandRequest";
  static constexpr auto json_fields = json::fields(json::field("reason_code", &DocumentKeyRejectCommandRequest::reason_code));
};

// --- Credential-store records ---

struct StoredDeviceDocumentKey {
  // Compared with kStorageVersion on load. Raising that constant makes existing records fail with
  // a binding error unless older ones are converted first.
  std::uint32_t storage_version = 0;
  // The full origin text, compared exactly: a trailing slash or a different letter case counts as
  // another environment.
  std::string api_origin;
  Uuid user_id;
  Uuid device_id;
  // Kept beside device_id and also part of the entry name, so a changed installation id leads to a
  // different entry and the old key is not found.
  Uuid installation_id;
  std::uint32_t key_version = 0;
  // Can be derived from the private key and is stored as a cross-check: a load fails when the two
  // do not belong together.
  std::string public_key;
  // Base64url text of the 32 key bytes in an ordinary std::string, which does not wipe itself.
  // Code that fills or reads the record has to call wipe on it on every path.
  std::string private_key;

  static constexpr std::string_view json_name = "StoredDeviceDocumentKey";
  static constexpr auto json_fields = json::fields(
      json::field("storage_version", &StoredDeviceDocumentKey::storage_version),
      json::field("api_origin", &StoredDeviceDocumentKey::api_origin), json::field("user_id", &StoredDeviceDocumentKey::user_id),
      json::field("device_id", &StoredDeviceDocumentKey::device_id),
      json::field("installation_id", &StoredDeviceDocumentKey::installation_id),
      json::field("key_version", &StoredDeviceDocumentKey::key_version),
      json::field("public_key", &StoredDeviceDocumentKey::public_key),
      json::field("private_key", &StoredDeviceDocumentKey::private_key));
};

// One layout for two entries: save_master_key writes identical text under the versioned name and
// under the current name. It is filled by position there, so the member order must match that
// initialiser.
struct StoredDocumentMasterKey {
  std::uint32_t storage_version = 0;
  std::string api_origin;
  Uuid user_id;
  Uuid keyring_id;
  // Compared with the requested version when a specific one is loaded; through the current entry
  // it is the source of the version, and 0 is refused.
  std::uint64_t keyring_version = 0;
  // Must equal kSuiteAlgorithm on load; any other text is reported as a binding error, not as an
  // invalid key.
  std::string algorithm;
  // Base64url text of the key, with the same duty to wipe it as for the device's private key.
  std::string master_key;

  static constexpr std::string_view json_name = "StoredDocumentMasterKey";
  static constexpr auto json_fields = json::fields(
      json::field("storage_version", &StoredDocumentMasterKey::storage_version),
      json::field("api_origin", &StoredDocumentMasterKey::api_origin), json::field("user_id", &StoredDocumentMasterKey::user_id),
      json::field("keyring_id", &StoredDocumentMasterKey::keyring_id),
      json::field("keyring_version", &StoredDocumentMasterKey::keyring_version),
      json::field("algorithm", &StoredDocumentMasterKey::algorithm),
      json::field("master_key", &StoredDocumentMasterKey::master_key));
};

}  // namespace vuru::core::document_keyring
