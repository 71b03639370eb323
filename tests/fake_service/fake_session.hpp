#pragma once
// FakeSession: the session and device endpoints of the fake service (refresh, current session,
// logout, device list, rename) with a rotating token chain, on top of FakeService's REST script.
//
// The chain: sign_in() issues the first access/refresh pair; each armed successful refresh issues
// the next pair and retires the refresh token it was answered for. The script answers from what
// the test armed beforehand, in order, so a test arms one answer per refresh it expects. A refresh
// nobody armed meets 401 REFRESH_TOKEN_REUSED, so an extra refresh fails loudly.
//
// audit() then replays the log against the chain: every refresh must come without a bearer token,
// with exactly {"refresh_token":"<t>"} as a JSON body, presenting the refresh token that was
// current for the answer it got (never a retired one); every other request of these endpoints
// must carry a bearer token the chain issued. Its result lists the faults in words.
//
// Signed payloads: issue_signing_payload() hands out random challenge bytes (Base64URL), and
// check_signed_body() verifies a request body's Ed25519 signature over them with the sent public
// key, the fingerprint when one is sent, and the installation id.
//
// Times are RFC 3339 texts given by the test (Issue); the fake never reads a clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

struct FakeTokenPair {
  std::string access_token;
  std::string refresh_token;
};

class FakeSession {
 public:
  // What a token response says beyond the tokens.
  struct Issue {
    std::string access_expires_at = "2099-01-01T00:00:00Z";
    std::string refresh_expires_at = "2099-06-01T00:00:00Z";
    std::optional<std::string> installation_id;  // default: the session's
    std::uint32_t protocol_version = 2;
  };

  FakeSession(FakeService& service, std::string installation_id);

  // Takes `installation_id` as the session's from here on, for a fake that learns the client's
  // installation from its first request (FakeLogin::LearnDevice). Answers built before keep theirs.
  void adopt_installation_id(std::string installation_id) { installation_id_ = std::move(installation_id); }

  const std::string& session_id() const { return session_id_; }
  const std::string& device_id() const { return device_id_; }
  const std::string& installation_id() const { return installation_id_; }
  const std::string& user_id() const { return user_id_; }

  // Takes `user_id` as the account's id (default: a fresh one), for a service whose account is
  // the same at every start. Before anything reads the id: answers built before keep the old one.
  void set_user_id(std::string user_id);

  // Makes this session one of `other`'s user, as a second device of the same account.
  void share_user_with(const FakeSession& other) { user_id_ = other.user_id_; }

  // The user every answer of the session names (default "fake-user" in namespace "fake"); the id
  // stays user_id().
  void set_user(std::string username, std::string namespace_slug) {
    username_ = std::move(username);
    namespace_slug_ = std::move(namespace_slug);
  }

  // The device name the token answers carry (default "fake-device").
  void set_device_name(std::string name) { device_name_ = std::move(name); }

  // Starts the chain as a sign-in would and returns its first pair.
  FakeTokenPair sign_in();
  // The TokenResponse JSON of a pair (what sign-in and refresh answers carry).
  std::string token_response_json(const FakeTokenPair& pair, const Issue& issue) const;
  std::string token_response_json(const FakeTokenPair& pair) const { return token_response_json(pair, Issue{}); }

  std::optional<FakeTokenPair> current() const { return current_; }

  // The next refresh succeeds: the chain rotates and the new pair is returned.
  FakeTokenPair arm_refresh(const Issue& issue);
  FakeTokenPair arm_refresh() { return arm_refresh(Issue{}); }
  // The next refresh is refused with the code (the chain ends: no token is current any more).
  void arm_refresh_rejection(std::string code, std::uint16_t status = 401);
  // The next refresh gets this answer (a 503, a broken body...); the chain stays as it is.
  void arm_refresh_answer(FakeAnswer answer);
  // From now on a refresh nobody armed is answered by the chain itself: the current refresh token
  // gets the next pair (as arm_refresh(issue) would have), any other 401 REFRESH_TOKEN_REUSED. Armed
  // answers still go first. For a fake serving a real client that refreshes when it likes; the
  // answers run on the service's thread, so the test leaves the session alone meanwhile.
  void answer_refreshes_live(Issue issue);
  void answer_refreshes_live() { answer_refreshes_live(Issue{}); }
  // Refreshes answered so far (armed) and refresh requests received.
  std::size_t armed_refreshes() const { return expected_refresh_tokens_.size(); }
  std::vector<FakeRequest> refresh_requests() const;

  // GET api/v1/auth/session answers for this session (status and session id overridable).
  void answer_current_session(std::string status, std::optional<std::string> session_id, const Issue& issue);
  void answer_current_session(std::string status = "active", std::optional<std::string> session_id = {}) {
    answer_current_session(std::move(status), std::move(session_id), Issue{});
  }
  // The next current-session request is refused with the code (before the sticky answer).
  void arm_current_session_rejection(std::string code, std::uint16_t status = 401);

  // POST api/v1/auth/logout.
  void answer_logout(FakeAnswer answer = FakeAnswer::empty(204));

  // A DeviceResponse JSON object with all twenty members.
  static std::string device_json(const std::string& id, const std::string& name, bool is_current);
  // GET api/v1/devices: {"config_revision":N,"devices":[...]}.
  void answer_device_list(const std::vector<std::string>& devices_json, std::uint64_t config_revision);
  // PATCH api/v1/devices/<id>: the device with the given name.
  void answer_rename(const std::string& device_id, const std::string& name);

  // Faults in how the client used the chain; empty when it behaved.
  std::vector<std::string> audit() const;

  // A fresh random payload of 32 bytes, Base64URL.
  static std::string issue_signing_payload();
  // Ed25519 check of a Base64URL signature over the bytes of a Base64URL payload.
  static bool verify_signature(std::string_view public_key_b64url, std::string_view payload_b64url,
                               std::string_view signature_b64url);
  // Faults of a JSON body that answers `payload_b64url` with members installation_id, public_key,
  // signature (and device_fingerprint when present); empty when the signature holds.
  std::vector<std::string> check_signed_body(const FakeRequest& request, std::string_view payload_b64url) const;

 private:
  FakeTokenPair next_pair();
  // GET api/v1/account/profile answers this session's user.
  void answer_profile();
  std::string user_json() const;
  std::string device_record_json(const Issue& issue) const;

  FakeService& service_;
  std::string installation_id_;
  std::string session_id_;
  std::string device_id_;
  std::string user_id_;
  std::string username_ = "fake-user";
  std::string namespace_slug_ = "fake";
  std::string device_name_ = "fake-device";
  std::size_t issued_ = 0;
  std::optional<FakeTokenPair> current_;
  std::vector<std::string> issued_access_tokens_;
  // For the n-th refresh: the refresh token it must present (empty: none can be right).
  std::vector<std::string> expected_refresh_tokens_;
};

}  // namespace vuru::test
