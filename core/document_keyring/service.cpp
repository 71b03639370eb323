/*
 * Gives a device access to the shared master key of a user's document keyring and lets it admit or
 * refuse other devices. A device registers an X25519 public key, the server relays envelopes
 * sealed to that key, and the opened master key is kept in local key storage under its keyring id
 * and version. Registering, syncing, requesting, initialising, approving and rejecting first take
 * the device access lock; the `_locked` functions expect it to be held already. Initialising,
 * approving and rejecting also need an elevation grant, obtained beforehand through the SMS
 * challenge, and report the outcome of their request back to it. Server answers are compared with
 * local values before they are relied on.
 */
#include "core/document_keyring/service.hpp"

#include <algorithm>
#include <cctype>

#include "core/auth_flows/bodies.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"

namespace vuru::core::document_keyring {
namespace {

// Shown when the server lists a key for this device but the private half is gone. Recovery is left
// to the user, who has to clear and register the device identity again.
constexpr std::string_view kSyncKeyMissingMessage =
    "Server 已登记当前设备文档公钥，但本机对应的 X25519 私钥已经丢失。客户端不会静默生成新私钥，请清除并重新注册当前设备身份。";
constexpr std::string_view kNotAuthorized = "DOCUMENT_KEY_DEVICE_NOT_AUTHORIZED";
constexpr std::string_view kNotAuthorizedMessage = "当前设备尚未获得文档 Keyring 授权";
constexpr std::string_view kStateInvalid = "DOCUMENT_KEYRING_STATE_INVALID";
constexpr std::string_view kNotFound = "DOCUMENT_KEY_AUTHORIZATION_NOT_FOUND";
constexpr std::string_view kNotFoundMessage = "文档密钥授权请求不存在或已经处理";
constexpr std::string_view kLocalKeyMissingMessage = "当前设备缺少 X25519 私钥";

api::ApiRequest make_request(std::string_view method, std::string path) {
  api::ApiRequest request;
  request.method = std::string(method);
  request.path = std::move(path);
  return request;
}

api::ApiRequest elevated_request(std::string path, std::string token) {
  api::ApiRequest request = make_request("POST", std::move(path));
  // Both attempts of the authorised scheme carry the same token.
  request.headers.emplace_back(std::string(auth::kElevationHeader), std::move(token));
  return request;
}

// The action brings its own slash, so "/approve" yields the requests path, a slash, the id and
// then "/approve".
std::string request_path(const Uuid& request_id, std::string_view action) {
  return std::string(kAuthorizationRequestsPath) + "/" + request_id.to_string() + std::string(action);
}

// A substring test on the upper-cased name, so a longer suite name in any letter case passes as
// long as X25519 occurs in it.
bool contains_x25519(std::string_view algorithm) {
  return ascii_upper(algorithm).find("X25519") != std::string::npos;
}

bool is_reason_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A missing or blank reason falls back to the default code, which then passes through the same
// check. Length is measured in bytes after trimming. Lower case is not converted: " not_mine " is
// trimmed to "not_mine" and refused.
CoreResult<std::string> checked_reason(std::optional<std::string> reason_code) {
  std::string reason(kDefaultRejectionReason);
  if (reason_code) {
    const std::string_view trimmed = trim_unicode_whitespace(*reason_code);
    if (!trimmed.empty()) reason = std::string(trimmed);
  }
  if (reason.size() > kMaxRejectionReasonBytes || !std::all_of(reason.begin(), reason.end(), is_reason_char)) {
    return keyring_error("DOCUMENT_KEY_REJECTION_REASON_INVALID", "文档密钥拒绝原因码无效");
  }
  return reason;
}

// The result points into the list, so it is valid only while the list is alive and unchanged.
// Callers copy what they need from it. Null means that no entry has this id.
const DocumentKeyAuthorizationRequestResponse* find_request(const DocumentKeyAuthorizationListResponse& list,
                                                            const Uuid& request_id) {
  for (const auto& item : list.items) {
    if (item.request_id == request_id) return &item;
  }
  return nullptr;
}

// The master key of the active keyring: the stored one, else the one this device's own envelope
// holds (unlocked and stored on the way).
boost::asio::awaitable<CoreResult<Secret32>> ensure_master_key_version(const DocumentKeyringService& service,
                                                                       const auth::AuthSessionSnapshot& session,
                                                                       const Uuid& keyring_id, std::uint64_t version) {
  const KeyStorage storage = service.storage();
  // The result has two layers: a failed outer result is a storage error and ends the call, while
  // an empty inner value just means that this version is not stored yet.
  auto loaded = load_master_key_version(storage, session.user.id, keyring_id, version);
  if (!loaded) co_return std::move(loaded).error();
  if (*loaded) co_return std::move(**loaded);
  // unlock_device_envelope reads just these four fields, so a hand-built state is enough. The
  // caller must already have checked that the keyring is initialised and this device authorised,
  // since both flags are simply set here. The id and version make the unlock refuse an envelope
  // for any other keyring version.
  DocumentKeyringStateResponse active;
  active.initialized = true;
  active.current_device_authorized = true;
  active.keyring_id = keyring_id;
  active.keyring_version = version;
  auto unlocked = co_await unlock_device_envelope(service, session, active);
  if (!unlocked) co_return std::move(unlocked).error();
  // Unlocking stores the key but does not return it, so it is read back from storage.
  auto again = load_master_key_version(storage, session.user.id, keyring_id, version);
  if (!again) co_return std::move(again).error();
  if (!*again) co_return keyring_error("DOCUMENT_MASTER_KEY_MISSING", "当前设备无法恢复文档主密钥");
  co_return std::move(**again);
}

}  // namespace

// The grants take their clock from auth_ because the parameter has been moved from by then.
// Members are initialised in declaration order, so auth_ has to stay declared before grants_.
DocumentKeyringService::DocumentKeyringService(std::shared_ptr<auth::AuthManager> auth,
                                               std::shared_ptr<platform::CredentialStore> store)
    : auth_{std::move(auth)}, store_{std::move(store)}, grants_{auth_->clock()} {}

// Uses the clock of the auth manager when one is set, so that a replaced clock also governs the
// expiry check on authorisation requests; otherwise the system's UTC time.
Timestamp DocumentKeyringService::now() const { return auth_->clock() ? auth_->clock()() : Timestamp::now_utc(); }

// --- Shared requests ---

CoreResult<auth::AuthSessionSnapshot> require_online_session(const DocumentKeyringService& service) {
  auto snapshot = service.auth().session_snapshot();
  if (!snapshot) return CoreError::authentication(std::string(kNoOnlineSession));
  return std::move(*snapshot);
}

boost::asio::awaitable<CoreResult<DocumentKeyringStateResponse>> fetch_state(const DocumentKeyringService& service) {
  auto request = make_request("GET", std::string(kKeyringPath));
  co_return co_await service.auth().authorized_json<DocumentKeyringStateResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<DocumentKeyAuthorizationListResponse>> list_authorization_requests(
    const DocumentKeyringService& service) {
  auto request = make_request("GET", std::string(kAuthorizationRequestsPath));
  co_return co_await service.auth().authorized_json<DocumentKeyAuthorizationListResponse>(std::move(request));
}

// --- Elevation ---

void DocumentKeyringService::clear_cache() { grants_.clear(); }

// Fails locally when no usable grant for the keyring scope is held, so callers can stop before
// sending anything.
CoreResult<std::string> DocumentKeyringService::elevation_token() {
  auto token = grants_.token(kElevationScope);
  if (!token) return CoreError::authentication(std::string(kElevationRequired));
  return std::move(*token);
}

// Takes null for success and the error otherwise. Callers run it right after an elevated request
// and before they move the error out of the answer.
void DocumentKeyringService::settle_elevation(const CoreError* failure) { grants_.settle(failure); }

// Describes the held grant without exposing its token. With no usable grant the default, empty
// state is returned.
SecurityElevationState DocumentKeyringService::elevation_state() {
  auto held = grants_.usable();
  if (!held) return SecurityElevationState{};
  return SecurityElevationState{true, held->scope, held->expires_at, held->remaining_operations};
}

boost::asio::awaitable<CoreResult<auth_flows::SmsChallenge>> DocumentKeyringService::create_elevation_sms_challenge() {
  auto request = make_request("POST", std::string(kElevationSmsPath));
  co_return co_await auth_->authorized_json<auth_flows::SmsChallenge>(std::move(request));
}

// Exchanges the SMS code for an elevation grant and keeps it for later calls. The caller gets back
// the scope, expiry and remaining operations, but not the token.
boost::asio::awaitable<CoreResult<SecurityElevationState>> DocumentKeyringService::issue_elevation(Uuid sms_challenge_id,
                                                                                                     std::string code) {
  const auth_flows::DocumentKeyElevationRequestBody body{sms_challenge_id, std::move(code)};
  auto request = make_request("POST", std::string(kElevationIssuePath));
  auto issued = co_await auth_->authorized_json<SecurityElevationResponse>(std::move(request), body);
  if (!issued) co_return std::move(issued).error();
  // Checked before the grant is stored, so a token issued for another scope neither replaces the
  // held one nor gets sent with keyring requests.
  if (issued->scope != kElevationScope) co_return CoreError::protocol(std::string(kWrongScope));
  auth::ElevationGrant grant{std::move(issued->elevation_token), std::move(issued->scope), issued->expires_at,
                             issued->remaining_operations, std::nullopt};
  // Usability is decided and the state filled in while the grant is still whole, because replace()
  // below takes it by move. An unusable grant is reported with no scope, no expiry and zero
  // operations.
  const bool usable = grants_.is_usable(grant);
  SecurityElevationState state{usable, std::nullopt, std::nullopt, 0};
  if (usable) {
    state.scope = grant.scope;
    state.expires_at = grant.expires_at;
    state.remaining_operations = grant.remaining_operations;
  }
  // Stored even when already void; the next lookup drops it.
  grants_.replace(std::move(grant));
  co_return state;
}

// --- Registration ---

boost::asio::awaitable<CoreResult<DeviceDocumentKeyResponse>> register_device_key(DocumentKeyringService& service) {
  // The guard is a local of this coroutine, so the lock stays held until the inner call has
  // finished.
  auto held = co_await service.device_access_lock().lock();
  co_return co_await detail::register_device_key_locked(service);
}

// Registers this device's public key with the server, or confirms it when the server already has
// one. The caller must hold the device access lock; syncing, requesting and initialising get here
// with it already taken.
boost::asio::awaitable<CoreResult<DeviceDocumentKeyResponse>> detail::register_device_key_locked(DocumentKeyringService& service) {
  auto session = require_online_session(service);
  if (!session) co_return std::move(session).error();
  auto state = co_await fetch_state(service);
  if (!state) co_return std::move(state).error();
  // A key the service already knows is never replaced: creation only when it lists none.
  auto pair = ensure_device_key(service.storage(), *session, !state->current_device_key_registered);
  if (!pair) co_return std::move(pair).error();
  // The rest of the function needs only the encoded public half, so the private key is wiped
  // before the coroutine suspends on the network.
  const std::string public_key = encode_public_key(*pair);
  pair->private_key.wipe();

  const DeviceDocumentKeyRegisterBody body{kDeviceKeyVersion, public_key};
  auto request = make_request("PUT", std::string(kDeviceKeyPath));
  auto answer = co_await service.auth().authorized_json<DeviceDocumentKeyResponse>(std::move(request), body);
  if (!answer) co_return std::move(answer).error();
  // The answer must name this device and repeat the version and the exact public key text that was
  // sent. Otherwise envelopes could later be sealed to a key that this device cannot open.
  const bool matches = answer->device_id == session->device.id && answer->key_version == kDeviceKeyVersion &&
                       answer->public_key == public_key && contains_x25519(answer->algorithm);
  if (!matches) co_return keyring_error("DOCUMENT_KEY_DEVICE_RESPONSE_INVALID", "Server 返回的设备文档公钥状态与当前设备不一致");
  co_return std::move(answer).value();
}

// --- Unlock ---

boost::asio::awaitable<CoreResult<void>> unlock_device_envelope(const DocumentKeyringService& service,
                                                                const auth::AuthSessionSnapshot& session,
                                                                const DocumentKeyringStateResponse& state) {
  // Checked ahead of any request: an unauthorised device fails here with a clear code.
  if (!state.initialized || !state.current_device_authorized) co_return keyring_error(kNotAuthorized, kNotAuthorizedMessage);
  auto request = make_request("GET", std::string(kEnvelopePath));
  auto envelope = co_await service.auth().authorized_json<DocumentKeyEnvelopeResponse>(std::move(request));
  if (!envelope) co_return std::move(envelope).error();
  if (auto addressed = check_device_envelope(session, *envelope); !addressed) co_return addressed;
  // The envelope must belong to the keyring the state describes. If the state says version 3 and
  // the envelope is for version 2, it is stale and is not opened. A state without an id or version
  // is refused in the same way.
  if (!state.keyring_id || *state.keyring_id != envelope->keyring_id || !state.keyring_version ||
      *state.keyring_version != envelope->keyring_version) {
    co_return keyring_error("DOCUMENT_KEY_ENVELOPE_STALE", "当前设备信封不属于活动 Keyring");
  }
  const KeyStorage storage = service.storage();
  auto pair = load_device_key(storage, session);
  if (!pair) co_return std::move(pair).error();
  if (!*pair) co_return keyring_error(kPrivateKeyMissing, kLocalKeyMissingMessage);
  // Opening takes its own copy of the private key, and the loaded one is wiped straight
  // afterwards, before the result is looked at, so a failed opening clears it too. User, version,
  // both device ids and the key version are passed in along with the ciphertext.
  auto master_key = open_master_key_envelope(clone_private_key(**pair), envelope->encapsulated_key, envelope->ciphertext,
                                             envelope->aad_sha256, session.user.id, envelope->keyring_version,
                                             envelope->sender_device_id, envelope->recipient_device_id,
                                             envelope->recipient_key_version);
  (*pair)->private_key.wipe();
  if (!master_key) co_return std::move(master_key).error();
  // Saved under the envelope's id and version, which were shown above to equal those of the state.
  co_return save_master_key(storage, session.user.id, envelope->keyring_id, envelope->keyring_version, *master_key);
}

// --- Status and sync ---

boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> build_status(const DocumentKeyringService& service,
                                                                       const auth::AuthSessionSnapshot& session,
                                                                       DocumentKeyringStateResponse state) {
  // Combines what the server says with what local storage holds. A storage error fails the whole
  // status, because reporting a key as absent when it merely could not be read would mislead the
  // caller.
  const KeyStorage storage = service.storage();
  DocumentKeyringStatus status;
  auto device_key = load_device_key(storage, session);
  if (!device_key) co_return std::move(device_key).error();
  if (*device_key) {
    status.local_device_key_available = true;
    status.local_device_key_fingerprint_sha256 = key_fingerprint_sha256((*device_key)->public_key);
    (*device_key)->private_key.wipe();
  }
  // Availability is judged for the version the server names as current. If the server is at
  // version 3, a stored key for version 2 alone does not count.
  if (state.keyring_id && state.keyring_version) {
    auto master_key = load_master_key_version(storage, session.user.id, *state.keyring_id, *state.keyring_version);
    if (!master_key) co_return std::move(master_key).error();
    status.local_master_key_available = master_key->has_value();
  }
  if (state.current_device_authorized) {
    // A list that cannot be fetched leaves the pending list empty; the status still stands.
    auto listed = co_await list_authorization_requests(service);
    if (listed) {
      for (const auto& item : listed->items) status.pending_authorizations.push_back(DocumentKeyAuthorizationSummary::from(item));
    }
  }
  status.initialized = state.initialized;
  status.keyring_id = state.keyring_id;
  status.keyring_version = state.keyring_version;
  status.algorithm = std::move(state.algorithm);
  status.current_device_key_registered = state.current_device_key_registered;
  status.current_device_key_version = state.current_device_key_version;
  status.current_device_authorized = state.current_device_authorized;
  status.authorization_request_id = state.authorization_request_id;
  status.rotation_required = state.rotation_required;
  // Ready needs both sides to agree: the server must list the key and the authorisation, and this
  // device must hold its own private key and the current master key. Being authorised without a
  // stored master key is therefore not ready.
  status.ready = status.initialized && status.current_device_key_registered && status.current_device_authorized &&
                 status.local_device_key_available && status.local_master_key_available;
  // These two values are the same for every status, whatever rotation_required says.
  status.rotation_supported = false;
  status.rotation_blocked_reason = std::string(kRotationBlockedReason);
  co_return status;
}

boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> sync_device_access(DocumentKeyringService& service) {
  auto held = co_await service.device_access_lock().lock();
  co_return co_await detail::sync_device_access_locked(service);
}

// Moves the device one step closer to having access, then reports the status. It registers a
// missing key, unlocks the envelope if the device is authorised but lacks the master key, or asks
// for authorisation if none is pending. Where nothing applies, as with an uninitialised keyring,
// it just reports. The caller must hold the device access lock.
boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> detail::sync_device_access_locked(DocumentKeyringService& service) {
  auto session = require_online_session(service);
  if (!session) co_return std::move(session).error();
  auto state = co_await fetch_state(service);
  if (!state) co_return std::move(state).error();
  const KeyStorage storage = service.storage();

  // With a key already registered, a missing private key is an error and not a reason to create a
  // new pair: envelopes sealed to the registered key could not be opened with another one.
  if (state->current_device_key_registered) {
    auto pair = load_device_key(storage, *session);
    if (!pair) co_return std::move(pair).error();
    if (!*pair) co_return keyring_error(kPrivateKeyMissing, kSyncKeyMissingMessage);
    (*pair)->private_key.wipe();
  } else {
    auto registered = co_await register_device_key_locked(service);
    if (!registered) co_return std::move(registered).error();
    // Registration changes what the server reports, so the state is read again before the
    // decisions below.
    state = co_await fetch_state(service);
    if (!state) co_return std::move(state).error();
  }

  if (state->initialized) {
    if (state->current_device_authorized) {
      // Both values are optional in the answer. They are checked here because the storage lookup
      // below dereferences them.
      if (!state->keyring_id) co_return keyring_error(kStateInvalid, "已初始化 Keyring 缺少 keyring_id");
      if (!state->keyring_version) co_return keyring_error(kStateInvalid, "已初始化 Keyring 缺少版本号");
      auto master_key = load_master_key_version(storage, session->user.id, *state->keyring_id, *state->keyring_version);
      if (!master_key) co_return std::move(master_key).error();
      // With the current master key already stored, the envelope is not fetched, so repeated syncs
      // stay cheap.
      if (!*master_key) {
        auto unlocked = co_await unlock_device_envelope(service, *session, *state);
        if (!unlocked) co_return std::move(unlocked).error();
      }
    } else if (!state->authorization_request_id) {
      // Reached only when the state carries no request id, so syncing again while a request is
      // waiting does not create a second one. The state is then fetched once more for the status
      // to reflect the new request.
      auto request = make_request("POST", std::string(kAuthorizationRequestsPath));
      auto created = co_await service.auth().authorized_json<DocumentKeyAuthorizationCreateResponse>(std::move(request));
      if (!created) co_return std::move(created).error();
      state = co_await fetch_state(service);
      if (!state) co_return std::move(state).error();
    }
  }
  co_return co_await build_status(service, *session, std::move(state).value());
}

// --- Requests ---

boost::asio::awaitable<CoreResult<DocumentKeyAuthorizationCreateResponse>> DocumentKeyringService::create_authorization_request() {
  auto held = co_await device_access_.lock();
  // The POST below has no body to carry a key, so the device's public key must be known to the
  // server before the request is made.
  auto registered = co_await detail::register_device_key_locked(*this);
  if (!registered) co_return std::move(registered).error();
  auto request = make_request("POST", std::string(kAuthorizationRequestsPath));
  co_return co_await auth_->authorized_json<DocumentKeyAuthorizationCreateResponse>(std::move(request));
}

// --- Initialisation ---

boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> DocumentKeyringService::initialize_keyring() {
  auto held = co_await device_access_.lock();
  auto session = require_online_session(*this);
  if (!session) co_return std::move(session).error();
  auto first = co_await fetch_state(*this);
  if (!first) co_return std::move(first).error();
  // An existing keyring is not an error: the caller gets its status, and neither a token nor a new
  // master key is needed.
  if (first->initialized) co_return co_await build_status(*this, *session, std::move(first).value());

  auto registered = co_await detail::register_device_key_locked(*this);
  if (!registered) co_return std::move(registered).error();
  // Another device may have initialised the keyring while this one was registering, so the state
  // is checked again before a master key is generated.
  auto second = co_await fetch_state(*this);
  if (!second) co_return std::move(second).error();
  if (second->initialized) co_return co_await build_status(*this, *session, std::move(second).value());

  auto token = elevation_token();
  if (!token) co_return std::move(token).error();
  auto generated = generate_master_key();
  if (!generated) co_return std::move(generated).error();
  // Held in a Secret32, so each way out of the coroutine from here on wipes it.
  const Secret32 master_key = std::move(generated).value();
  // The first envelope is addressed to this very device: sender and recipient are the same id, and
  // the keyring version is fixed at 1.
  auto sealed = seal_master_key_envelope(master_key, registered->public_key, session->user.id, 1, session->device.id,
                                         session->device.id, registered->key_version);
  if (!sealed) co_return std::move(sealed).error();

  const DocumentKeyringInitializeBody body{sealed->encapsulated_key, sealed->ciphertext, sealed->aad_sha256};
  auto request = elevated_request(std::string(kInitializePath), std::move(token).value());
  auto answer = co_await auth_->authorized_json<DocumentKeyEnvelopeResponse>(std::move(request), body);
  // Must come before the next line, which moves the error out of the answer.
  settle_elevation(answer ? nullptr : &answer.error());
  if (!answer) co_return std::move(answer).error();

  if (auto addressed = check_device_envelope(*session, *answer); !addressed) co_return std::move(addressed).error();
  // The envelope was sealed for version 1, so an answer with any other number does not describe
  // the keyring created here.
  if (answer->keyring_version != 1) co_return keyring_error("DOCUMENT_KEYRING_VERSION_INVALID", "首次初始化 Keyring 版本不是 1");
  const KeyStorage keys = storage();
  auto pair = load_device_key(keys, *session);
  if (!pair) co_return std::move(pair).error();
  if (!*pair) co_return keyring_error(kPrivateKeyMissing, kLocalKeyMissingMessage);
  // The returned envelope is opened with the stored private key instead of being taken on faith.
  // This shows that the device can recover the master key from what the server sent back.
  auto opened = open_master_key_envelope(clone_private_key(**pair), answer->encapsulated_key, answer->ciphertext,
                                         answer->aad_sha256, session->user.id, answer->keyring_version,
                                         answer->sender_device_id, answer->recipient_device_id,
                                         answer->recipient_key_version);
  (*pair)->private_key.wipe();
  if (!opened) co_return std::move(opened).error();
  // The comparison takes the same time wherever the keys differ. A mismatch ends the call before
  // anything is saved locally.
  if (!(*opened == master_key)) {
    co_return keyring_error("DOCUMENT_KEY_ENVELOPE_MISMATCH", "Server 返回的 Keyring 自信封解封结果不一致");
  }
  if (auto saved = save_master_key(keys, session->user.id, answer->keyring_id, answer->keyring_version, master_key); !saved) {
    co_return std::move(saved).error();
  }
  // The lock is still held, so the `_locked` version is the right one to call here.
  co_return co_await detail::sync_device_access_locked(*this);
}

// --- Approval ---

boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> DocumentKeyringService::approve_authorization(
    Uuid request_id, std::optional<std::string> expected_fingerprint) {
  auto held = co_await device_access_.lock();
  auto session = require_online_session(*this);
  if (!session) co_return std::move(session).error();
  auto state = co_await fetch_state(*this);
  if (!state) co_return std::move(state).error();
  if (!state->initialized || !state->current_device_authorized) co_return keyring_error(kNotAuthorized, kNotAuthorizedMessage);
  if (!state->keyring_id) co_return keyring_error(kStateInvalid, "Keyring ID 不可用");
  if (!state->keyring_version) co_return keyring_error(kStateInvalid, "Keyring Version 不可用");
  // Copied once, so that sealing, the storage lookup and the check of the answer all use the same
  // id and version.
  const Uuid keyring_id = *state->keyring_id;
  const std::uint64_t keyring_version = *state->keyring_version;

  auto listed = co_await list_authorization_requests(*this);
  if (!listed) co_return std::move(listed).error();
  const DocumentKeyAuthorizationRequestResponse* found = find_request(*listed, request_id);
  if (found == nullptr) co_return keyring_error(kNotFound, kNotFoundMessage);
  // Copied by value, so the checks, the sealing and the comparison at the end work on one and the
  // same entry without depending on the list.
  const DocumentKeyAuthorizationRequestResponse request = *found;
  // A request expiring exactly now already counts as expired: with expires_at and now() both at
  // 12:00:00 the test fails and the call is refused.
  if (!(request.expires_at > now())) {
    co_return keyring_error("DOCUMENT_KEY_AUTHORIZATION_EXPIRED", "文档密钥授权请求已经过期");
  }
  // The service relays the requested key unauthenticated: a key that is no X25519 public key, or
  // a point of small order that would make the envelope readable without any private key, is
  // refused before any master key is touched.
  auto requested_key = decode_key_bytes(request.requested_public_key, kPublicKeyInvalid, kPublicKeyInvalidMessage);
  if (!requested_key) co_return std::move(requested_key).error();
  if (is_small_order_point(requested_key->span())) co_return keyring_error(kPublicKeyInvalid, kPublicKeyInvalidMessage);
  // The caller may pass the fingerprint the user was shown. If the listed key now hashes to
  // something else, approval stops, so the master key does not go to a key nobody confirmed.
  // Without a fingerprint this comparison is skipped.
  if (expected_fingerprint && key_fingerprint_sha256(request.requested_public_key) != *expected_fingerprint) {
    co_return CoreError::invalid_config(std::string(kFingerprintChanged));
  }

  // May fetch and open this device's own envelope first when the master key is not stored locally.
  auto master_key = co_await ensure_master_key_version(*this, *session, keyring_id, keyring_version);
  if (!master_key) co_return std::move(master_key).error();
  // Sealed from this device to the requesting one, with the key version taken from its request.
  // The master key is wiped right after, ahead of the result check, so a failed sealing does not
  // keep it in memory.
  auto sealed = seal_master_key_envelope(*master_key, request.requested_public_key, session->user.id, keyring_version,
                                         session->device.id, request.requested_device_id, request.requested_key_version);
  master_key->wipe();
  if (!sealed) co_return std::move(sealed).error();
  auto token = elevation_token();
  if (!token) co_return std::move(token).error();

  const DocumentKeyAuthorizationApproveBody body{sealed->encapsulated_key, sealed->ciphertext, sealed->aad_sha256,
                                                 request.revision};
  auto post = elevated_request(request_path(request_id, "/approve"), std::move(token).value());
  auto answer = co_await auth_->authorized_json<DocumentKeyEnvelopeResponse>(std::move(post), body);
  settle_elevation(answer ? nullptr : &answer.error());
  if (!answer) co_return std::move(answer).error();
  // This device cannot open an envelope sealed to another one, so it compares the descriptive
  // fields instead. Keyring, version, sender, recipient, recipient key version and algorithm must
  // all match what was approved.
  const bool as_sealed = answer->keyring_id == keyring_id && answer->keyring_version == keyring_version &&
                         answer->sender_device_id == session->device.id &&
                         answer->recipient_device_id == request.requested_device_id &&
                         answer->recipient_key_version == request.requested_key_version &&
                         answer->algorithm == kSuiteAlgorithm && answer->envelope_version == 1;
  if (!as_sealed) co_return keyring_error(kEnvelopeInvalid, "Server 返回的目标设备信封与批准请求不一致");
  co_return co_await detail::sync_device_access_locked(*this);
}

// --- Rejection ---

boost::asio::awaitable<CoreResult<DocumentKeyringStatus>> DocumentKeyringService::reject_authorization(
    Uuid request_id, std::optional<std::string> reason_code) {
  auto held = co_await device_access_.lock();
  auto listed = co_await list_authorization_requests(*this);
  if (!listed) co_return std::move(listed).error();
  const DocumentKeyAuthorizationRequestResponse* found = find_request(*listed, request_id);
  if (found == nullptr) co_return keyring_error(kNotFound, kNotFoundMessage);
  // The revision sent with the rejection is the one read from the list just now.
  const std::uint64_t revision = found->revision;
  auto token = elevation_token();
  if (!token) co_return std::move(token).error();
  // Validated before the POST is built, so a malformed reason ends the call without sending the
  // token.
  auto reason = checked_reason(std::move(reason_code));
  if (!reason) co_return std::move(reason).error();

  const DocumentKeyAuthorizationRejectBody body{revision, std::move(reason).value()};
  auto post = elevated_request(request_path(request_id, "/reject"), std::move(token).value());
  auto answer = co_await auth_->authorized_json<DocumentKeyAuthorizationCreateResponse>(std::move(post), body);
  settle_elevation(answer ? nullptr : &answer.error());
  if (!answer) co_return std::move(answer).error();
  co_return co_await detail::sync_device_access_locked(*this);
}

// --- Purge of this device ---

boost::asio::awaitable<CoreResult<void>> DocumentKeyringService::purge_local_keys() {
  // The credential names are built from the user and the session, so without a session nothing can
  // be located and nothing is deleted.
  auto session = require_online_session(*this);
  if (!session) co_return std::move(session).error();
  const KeyStorage keys = storage();
  std::optional<CoreError> first_error;
  // Remembers the first failure and lets the later deletions go on, so one entry that cannot be
  // deleted does not keep the others in place.
  const auto note = [&first_error](CoreResult<void> step) {
    if (!step && !first_error) first_error = std::move(step).error();
  };

  // The active record supplies the keyring id and the highest version, from which the names of the
  // numbered entries are built. If it cannot be read, those entries are not enumerated, but the
  // deletions after this block still run.
  auto active = load_active_master_key(keys, session->user.id);
  if (!active) {
    first_error = std::move(active).error();
  } else if (*active) {
    const Uuid keyring_id = (*active)->keyring_id;
    const std::uint64_t version = (*active)->keyring_version;
    (*active)->master_key.wipe();
    // The stored version sets the number of deletions, so a damaged, huge value would keep the
    // loop running almost without end. Beyond the limit the numbered entries are left alone and
    // the error is reported.
    if (version > kMaxPurgedKeyringVersion) {
      first_error = keyring_error("DOCUMENT_KEYRING_VERSION_INVALID", "本地活动 Keyring 版本异常，无法枚举清理历史主密钥");
    } else {
      // Versions start at 1 and the active one is included: with version 3 the entries for 1, 2
      // and 3 are deleted.
      for (std::uint64_t v = 1; v <= version; ++v) {
        note(delete_credential(keys, master_key_credential_name(keys, session->user.id, keyring_id, v)));
      }
    }
  }
  // Comes after the numbered entries because this record is what makes them findable. If the loop
  // is cut short, a later run can still read the range.
  note(delete_credential(keys, current_master_key_credential_name(keys, session->user.id)));
  note(delete_credential(keys, device_key_credential_name(keys, *session)));
  // The elevation grant is dropped even when a deletion failed, and the failure is returned only
  // afterwards.
  clear_cache();
  if (first_error) co_return std::move(*first_error);
  co_return CoreResult<void>{};
}

// --- Summary ---

DocumentKeyAuthorizationSummary DocumentKeyAuthorizationSummary::from(const DocumentKeyAuthorizationRequestResponse& request) {
  // The fingerprint is computed here from the requested public key, in the same way as in
  // approve_authorization, so a value shown from this summary can be passed back there for
  // comparison. The initialiser is positional, so its order must follow the fields of the struct.
  return DocumentKeyAuthorizationSummary{request.request_id,
                                         request.requested_device_id,
                                         request.requested_device_name,
                                         request.requested_platform,
                                         request.requested_key_version,
                                         request.status,
                                         request.revision,
                                         request.created_at,
                                         request.expires_at,
                                         key_fingerprint_sha256(request.requested_public_key)};
}

}  // namespace vuru::core::document_keyring
