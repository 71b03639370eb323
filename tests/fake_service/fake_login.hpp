#pragma once
// FakeLogin: the public sign-in endpoints of the fake service, answered from live state rather
// than a fixed script: password login, registration, SMS login (each a prepare request handing
// out a real random signing payload, then the signed request), human-verification challenges and
// answers, SMS codes and their check, and password reset.
//
// Each signed request is checked as the service would: the challenge must be one this fake issued
// for the same installation and not used yet; the Ed25519 signature must verify with the sent
// public key over the bytes of the payload handed out (FakeSession::verify_signature), the public
// key must be the device's (the key given at construction, or learned: LearnDevice) and any
// device_fingerprint must be the Base64URL SHA-256 of that key. A refusal is an API error body {"code","message"} with status
// 401 (or 400/404/409 as noted); a success answers with a TokenResponse issued by the FakeSession
// chain (so the session endpoints accept the tokens), the user record being the account's.
//
// The SMS chain: a human-verification answer (kHumanAnswer) earns a grant token bound to the
// scene and phone number; an SMS request spends the token and creates an SMS challenge for that
// number; the code kSmsCode (or any six digits: accept_any_sms_code) verifies it; one verified challenge serves one registration, SMS
// login or password reset of its scene.
//
// Every request is also checked for what the client must always do on these endpoints: no
// Authorization header, content type application/json, a JSON object body with exactly the
// members of the service's request shape in their order. Deviations are collected in faults() instead of being
// refused, so tests see them all.
//
// Responders run on the service's thread; every member is behind one mutex. Times are fixed texts
// (the fake never reads a clock).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::test {

class FakeLogin {
 public:
  static constexpr std::string_view kHumanAnswer = "7K3Q";
  static constexpr std::string_view kSmsCode = "246810";
  static constexpr std::string_view kFarFuture = "2099-01-01T00:00:00Z";

  struct Account {
    std::string username;
    std::string password;
    std::string country_code;
    std::string phone_number;
    std::string namespace_slug = "fake";
    std::string user_id;  // filled in when empty
  };

  // How the prepare answers of all three flows look (sticky until changed).
  struct PrepareShape {
    std::string signature_algorithm = "ed25519";
    std::string expires_at = std::string(kFarFuture);
    std::optional<std::string> signing_payload;  // none: 32 fresh random bytes each time
    bool omit_challenge = false;                 // leave the (unused) challenge member out
  };

  // How an accepted human-verification answer is granted (sticky).
  struct GrantShape {
    bool verified = true;  // false: a 200 answer that says the answer was not accepted
    std::uint32_t max_sms_uses = 3;
    std::string expires_at = std::string(kFarFuture);
  };

  // `device_public_key`: the client's Ed25519 public key as Base64URL (what the service knows of
  // the device). Routes are registered on construction.
  FakeLogin(FakeService& service, FakeSession& session, std::string device_public_key);
  // For a fake serving a real client, whose device it cannot know in advance: the first
  // installation id sent becomes the session's (FakeSession::adopt_installation_id), the first
  // device_fingerprint sent becomes the device's, and the first public key whose signature over a
  // payload this fake handed out verifies (and that matches that fingerprint) becomes the device's
  // key. From then on every request is held to them exactly as with a key given at construction.
  struct LearnDevice {};
  FakeLogin(FakeService& service, FakeSession& session, LearnDevice);
  FakeLogin(const FakeLogin&) = delete;
  FakeLogin& operator=(const FakeLogin&) = delete;

  void add_account(Account account);
  std::optional<Account> account(std::string_view username) const;

  void shape_prepare(PrepareShape shape);
  void shape_grant(GrantShape shape);
  // The next signed request is checked against a payload other than the one handed out (as if
  // the prepare answer had been altered on the way): its signature cannot verify, and the fake
  // refuses it with 401 DEVICE_SIGNATURE_INVALID "设备签名校验失败".
  void substitute_next_payload();
  // From here on every six-digit SMS code verifies, not only kSmsCode (a demo's account).
  void accept_any_sms_code();
  // A learning fake's answer to a sign-in from another device than the one it learned: the
  // message of the 401 DEVICE_SIGNATURE_INVALID refusal ("设备签名校验失败" unless set).
  void set_other_device_message(std::string message);

  // An SMS challenge already verified for `scene` and the phone number, as if the client had run
  // the whole SMS chain; returns its id.
  std::string verified_sms_challenge(std::string scene, std::string country_code, std::string phone_number);

  // A sign-in or registration that names the device (a non-empty device_name) renames it, as the
  // service does: the session's answers carry that name from then on, and `handler` (when set) is
  // called with it, on the service's thread.
  void on_device_named(std::function<void(const std::string&)> handler);

  // What the client did wrong on these endpoints, in words; empty when it behaved.
  std::vector<std::string> faults() const;
  // The refusals sent, as "<path> <code>", in order.
  std::vector<std::string> refusals() const;
  // The legal_documents member of the last registration body, as JSON text.
  std::optional<std::string> last_legal_documents() const;
  // Access tokens handed out by sign-ins, in order.
  std::vector<std::string> issued_access_tokens() const;
  // The device's public key: the one given, or the one learned (empty while none is).
  std::string device_public_key() const;

  static constexpr std::string_view kLoginPrepare = "/api/v1/auth/login/prepare";
  static constexpr std::string_view kLogin = "/api/v1/auth/login";
  static constexpr std::string_view kRegisterPrepare = "/api/v1/auth/register/prepare";
  static constexpr std::string_view kRegister = "/api/v1/auth/register";
  static constexpr std::string_view kSmsLoginPrepare = "/api/v1/auth/sms-login/prepare";
  static constexpr std::string_view kSmsLogin = "/api/v1/auth/sms-login";
  static constexpr std::string_view kPasswordReset = "/api/v1/auth/password/reset";
  static constexpr std::string_view kSmsChallenges = "/api/v1/public/sms/challenges";
  static constexpr std::string_view kHumanChallenges = "/api/v1/public/human-verification/challenges";

 private:
  struct State;
  void add_routes();

  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace vuru::test
