/*
 * Plays the server side of sign-in over scripted HTTP: password and SMS login, registration,
 * password reset, and the image and SMS checks that come before them. A signed flow takes two
 * requests: a prepare route issues a payload and remembers what it was issued for, then the final
 * route uses that challenge up, checks the device signature and answers with a token pair from the
 * fake session. SMS challenges come from a solved image challenge, whose grant pays for them, or
 * directly from the test. All routes share one mutex-guarded state, which they reach through weak
 * pointers. Malformed but readable requests are noted as faults and still processed, while
 * refusals go to a separate list, so a test can tell a badly shaped request from a rejected one.
 */
#include "tests/fake_service/fake_login.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <utility>

#include "core/common/uuid.hpp"
#include "tests/fake_service/captcha_png.hpp"

namespace vuru::test {
namespace {

namespace json = boost::json;

constexpr std::string_view kVerifiedAt = "2030-01-01T00:00:00Z";

// The fake's own Base64URL (standard Base64 from OpenSSL, then the URL alphabet without padding),
// kept apart from the client's so that each checks the other.
std::string base64url(const unsigned char* data, std::size_t size) {
  // Base64 needs four characters for every started group of three bytes, and EVP_EncodeBlock also
  // writes a terminating NUL, hence the extra one. A 32-byte digest gets 45 bytes of room; 44 are
  // reported as written, and removing the single padding character leaves 43.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Undoes base64url: restores the standard alphabet and the padding, then decodes. Text OpenSSL
// rejects gives nullopt, while empty text gives an empty string, so callers can tell the two
// apart.
std::optional<std::string> base64url_bytes(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard += '=';
  std::string out(standard.size(), '\0');
  // The result counts whole three-byte groups. For 43 characters one padding character is added,
  // 44 decode to 33 bytes, and the loop below drops one to give the real 32.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the padding bytes in; drop them again.
  for (std::size_t pad = standard.size() - text.size(); pad > 0 && !out.empty(); --pad) out.pop_back();
  return out;
}

// The fingerprint is the SHA-256 of the decoded key bytes, not of their Base64URL text, and is
// itself Base64URL. A key that does not decode is hashed as zero bytes instead of failing, so
// callers always get a 43-character value.
std::string fingerprint_of(std::string_view public_key_b64url) {
  const std::string key = base64url_bytes(public_key_b64url).value_or(std::string());
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  return base64url(digest.data(), digest.size());
}

// A missing member and one of another type both read as an empty string. Handlers can therefore
// compare fields without checking types first, but cannot tell absent from empty through this
// helper.
std::string text_of(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

bool is_six_digits(std::string_view code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length test keeps substr from being given a wrapped-around offset: "123" comes back whole,
// "12345678901" gives "8901".
std::string last4(const std::string& phone) { return phone.size() <= 4 ? phone : phone.substr(phone.size() - 4); }

}  // namespace

// Everything the routes and the test share. It is held by shared_ptr so that a request being
// answered can keep it alive, and every access after construction goes through `mutex`, because
// answers run on the service's thread while the test reads and arms from its own.
struct FakeLogin::State {
  // What a prepare request was issued for; the final request must repeat it. The prepare routes
  // fill this by position and the leading members are all strings, so reordering them would still
  // compile and silently mix up the values. Fields a flow does not use stay empty.
  struct SigningChallenge {
    std::string flow;  // "login", "register", "sms-login"
    std::string installation_id;
    std::string expected_payload;
    std::string username;
    std::string namespace_slug;
    std::string sms_challenge_id;
    bool used = false;
  };
  // Earned by solving an image challenge and tied to one scene and one phone number. `uses_left`
  // falls by one for each SMS challenge it pays for.
  struct Grant {
    std::string scene;
    std::string country_code;
    std::string phone_number;
    std::uint32_t uses_left = 0;
  };
  // Moves from sent to verified, when the right code arrives, to consumed, when a login,
  // registration or reset succeeds with it. Only the middle state is accepted by usable_sms.
  struct SmsChallengeRecord {
    std::string scene;
    std::string country_code;
    std::string phone_number;
    bool verified = false;
    bool consumed = false;
  };

  // Members are initialised in declaration order, so `device_public_key` already holds the moved
  // key when the fingerprint is computed from it. Declaring the fingerprint first would hash a
  // string that is not yet constructed.
  State(FakeService& s, FakeSession& sess, std::string key)
      : service(s), session(sess), device_public_key(std::move(key)), device_fingerprint(fingerprint_of(device_public_key)) {}
  State(FakeService& s, FakeSession& sess, LearnDevice) : service(s), session(sess), learns_device(true) {}

  FakeService& service;
  FakeSession& session;
  const bool learns_device = false;
  // Fixed at construction, or (learns_device) filled in once by the first request that names them.
  std::string device_public_key;
  // A learning fake can know this before the key, since the image, SMS and registration-prepare
  // requests carry only the fingerprint.
  std::string device_fingerprint;
  // Computed from `learns_device`, so it must stay declared after it. A fake built with a key
  // starts out knowing the session's installation id; a learning one starts with false and adopts
  // the first id sent.
  bool knows_installation = !learns_device;

  mutable std::mutex mutex;
  std::vector<Account> accounts;
  PrepareShape prepare;
  GrantShape grant_shape;
  bool substitute_next = false;
  bool any_sms_code = false;
  std::string other_device_message = "设备签名校验失败";
  std::map<std::string, SigningChallenge> challenges;
  std::map<std::string, bool> human_challenges;  // id -> used
  std::map<std::string, Grant> grants;           // verification token -> grant
  std::map<std::string, SmsChallengeRecord> sms;
  std::vector<std::string> faults;
  std::vector<std::string> refusals;
  std::vector<std::string> issued;
  std::optional<std::string> last_legal_documents;
  std::size_t tokens = 0;
  std::function<void(const std::string&)> device_named;

  // --- Helpers, all called with `mutex` held ---

  // The body as an object when it is one; records every deviation from the expected request shape.
  std::optional<json::object> body(const FakeRequest& request, std::initializer_list<std::string_view> members) {
    // Only a body that is not a JSON object stops the request, as nullopt. Every other deviation
    // is recorded under this method-and-path label and the handler goes on, so one request may
    // leave several faults.
    const std::string label = request.method + " " + request.path;
    if (request.header("authorization")) faults.push_back(label + " carried an Authorization header");
    // The comparison is with the exact text, so a value with a charset parameter appended is
    // recorded as a fault too.
    if (request.header("content-type") != "application/json") faults.push_back(label + " is not sent as application/json");
    boost::system::error_code ec;
    json::value parsed = json::parse(request.body, ec);
    if (ec || !parsed.is_object()) {
      faults.push_back(label + " body is not a JSON object: " + request.body);
      return std::nullopt;
    }
    json::object& object = parsed.as_object();
    std::vector<std::string> got;
    for (const auto& member : object) got.emplace_back(member.key());
    std::vector<std::string> want(members.begin(), members.end());
    // The names are compared as sequences, and a parsed Boost.JSON object iterates in the order of
    // the text. The order of members therefore counts: installation_id before username is a fault
    // where username is expected first, even though nothing is missing.
    if (got != want) faults.push_back(label + " members differ from the expected shape: " + request.body);
    const auto* id = object.if_contains("installation_id");
    // Adoption has to come before the comparison below, otherwise the first request to a learning
    // fake would be reported as naming another installation. An empty or non-string id is not
    // adopted, so a later request can still supply it.
    if (!knows_installation && id != nullptr && id->is_string() && !id->as_string().empty()) {
      session.adopt_installation_id(std::string(id->as_string()));
      knows_installation = true;
    }
    if (id == nullptr || !id->is_string() || id->as_string() != session.installation_id()) {
      faults.push_back(label + " names another installation");
    }
    // This check may also teach a learning fake its fingerprint. Requests without the member, such
    // as the login ones, are left alone.
    if (object.contains("device_fingerprint") && !fingerprint_matches(text_of(object, "device_fingerprint"))) {
      faults.push_back(label + " sent a device_fingerprint that is not the device key's");
    }
    return std::move(object);
  }

  // Each refusal is logged as the path, a space and the code, so a test can assert both which
  // route refused and why.
  FakeAnswer refuse(const FakeRequest& request, std::uint16_t status, std::string code, std::string message) {
    refusals.push_back(request.path + " " + code);
    return FakeAnswer::json(json::serialize(json::object{{"code", code}, {"message", message}}), status);
  }

  // A signature that does not verify; a key other than the device's (another client signing in)
  // gets the message set for it.
  FakeAnswer refuse_signature(const FakeRequest& request, const json::object& body) {
    // A learning fake that has no key yet cannot call any key foreign, so it keeps the standard
    // message until one is learned.
    const bool other_device = !device_public_key.empty() && text_of(body, "public_key") != device_public_key;
    return refuse(request, 401, "DEVICE_SIGNATURE_INVALID", other_device ? other_device_message : "设备签名校验失败");
  }

  // Completes a half-filled challenge with its payload, stores it under a new id and answers the
  // client. The prepare shape applies to every later answer until it is replaced, whereas a
  // substitution is used up by the first challenge issued.
  FakeAnswer issue_challenge(SigningChallenge challenge) {
    const std::string id = new_fake_id();
    const std::string payload = prepare.signing_payload.value_or(FakeSession::issue_signing_payload());
    challenge.expected_payload = payload;
    // The client still receives `payload`, but the stored expectation becomes another one. A
    // correct signature over what was received then fails verification, which lets a test drive
    // the refusal path with an honest client.
    if (substitute_next) {
      challenge.expected_payload = FakeSession::issue_signing_payload();
      substitute_next = false;
    }
    challenges[id] = std::move(challenge);
    json::object answer{{"challenge_id", id}};
    if (!prepare.omit_challenge) answer["challenge"] = "vuru-device-challenge:" + id;
    answer["signing_payload"] = payload;
    answer["signature_algorithm"] = prepare.signature_algorithm;
    answer["expires_at"] = prepare.expires_at;
    return FakeAnswer::json(json::serialize(answer));
  }

  // The challenge of `flow` named by `id`, unused and for this installation; it is used up here.
  SigningChallenge* take_challenge(const std::string& id, std::string_view flow, const std::string& installation) {
    auto found = challenges.find(id);
    // The flow name is part of the match, so a challenge prepared for "sms-login" cannot finish a
    // "login", even with the right id and installation.
    if (found == challenges.end() || found->second.flow != flow || found->second.used ||
        found->second.installation_id != installation) {
      return nullptr;
    }
    // Marked before the caller compares user names or signatures, so a failed attempt costs the
    // challenge and a retry needs a new prepare. The returned pointer stays valid when other
    // challenges are added, because std::map does not move its nodes.
    found->second.used = true;
    return &found->second;
  }

  // Whether `fingerprint` is the device's; a learning fake takes the first one sent.
  bool fingerprint_matches(const std::string& fingerprint) {
    if (learns_device && device_fingerprint.empty() && !fingerprint.empty()) device_fingerprint = fingerprint;
    return fingerprint == device_fingerprint;
  }

  bool signature_holds(const json::object& body, const SigningChallenge& challenge) {
    const std::string key = text_of(body, "public_key");
    // Verification comes before learning, so a key is adopted only once its holder has signed the
    // expected payload. The payload is the stored one, not anything the client sent back.
    if (!FakeSession::verify_signature(key, challenge.expected_payload, text_of(body, "signature"))) return false;
    // A learning fake takes the first key that proves it holds the private half, unless an
    // earlier fingerprint named another key.
    if (learns_device && device_public_key.empty() &&
        (device_fingerprint.empty() || device_fingerprint == fingerprint_of(key))) {
      device_public_key = key;
      device_fingerprint = fingerprint_of(key);
    }
    // A valid signature is not enough: another client signing properly with its own key passes the
    // check above and is turned away here.
    return key == device_public_key;
  }

  void check_device_description(const FakeRequest& request, const json::object& body) {
    const std::string label = request.method + " " + request.path;
    const auto* version = body.if_contains("protocol_version");
    // Boost.JSON parses a plain 2 as int64, while 2.0 becomes a double and "2" a string, so both
    // of those are recorded as faults. Nothing in this function refuses the request.
    if (version == nullptr || !version->is_int64() || version->as_int64() != 2) faults.push_back(label + " protocol_version is not 2");
    if (text_of(body, "client_version") != "1.0.4") faults.push_back(label + " client_version is not 1.0.4");
    if (text_of(body, "platform").empty()) faults.push_back(label + " has no platform");
  }

  // The pointer refers into the `accounts` vector. It must not be kept past the current lock or
  // across a push_back, which may move the elements.
  Account* account_by_name(std::string_view username) {
    for (auto& a : accounts)
      if (a.username == username) return &a;
    return nullptr;
  }
  // Country code and number must both match as text, with no normalisation of prefixes or spaces.
  // If several accounts share a number, the one added first is returned.
  Account* account_by_phone(std::string_view country, std::string_view phone) {
    for (auto& a : accounts)
      if (a.country_code == country && a.phone_number == phone) return &a;
    return nullptr;
  }

  // A verified, unconsumed SMS challenge of `scene`.
  SmsChallengeRecord* usable_sms(const std::string& id, std::string_view scene) {
    // One null result covers unknown, unverified, already consumed and wrong scene, so the routes
    // answer all four alike. A challenge verified for "register" is thus of no use to a login.
    auto found = sms.find(id);
    if (found == sms.end() || !found->second.verified || found->second.consumed || found->second.scene != scene) return nullptr;
    return &found->second;
  }

  // Common last step of both logins and registration, reached after every check has passed. It
  // passes the device name to the session, signs in, and adds the account's `user` object to the
  // session's own token response.
  FakeAnswer tokens_for(const Account& account, const json::object& body) {
    if (const std::string name = text_of(body, "device_name"); !name.empty()) {
      session.set_device_name(name);
      // The callback runs with `mutex` held. It must not call a FakeLogin method that locks, since
      // std::mutex is not recursive and the call would block forever.
      if (device_named) device_named(name);
    }
    const FakeTokenPair pair = session.sign_in();
    issued.push_back(pair.access_token);
    json::value response = json::parse(session.token_response_json(pair));
    response.as_object()["user"] = json::object{{"id", account.user_id},
                                                {"username", account.username},
                                                {"namespace_slug", account.namespace_slug},
                                                {"role", 1},
                                                {"plan_code", "FREE"},
                                                {"config_revision", 7}};
    return FakeAnswer::json(json::serialize(response));
  }
};

FakeLogin::FakeLogin(FakeService& service, FakeSession& session, std::string device_public_key)
    : service_(service), state_(std::make_shared<State>(service, session, std::move(device_public_key))) {
  add_routes();
}

FakeLogin::FakeLogin(FakeService& service, FakeSession& session, LearnDevice learn)
    : service_(service), state_(std::make_shared<State>(service, session, learn)) {
  add_routes();
}

void FakeLogin::add_routes() {
  HttpScript* rest = &service_.rest();
  // Handlers stay registered with the service, so they hold the state weakly: once the owner has
  // released it they answer 404 instead of touching freed memory, and the registration itself does
  // not prolong its life.
  std::weak_ptr<State> weak = state_;
  // Wraps a handler so that it runs with the state alive and locked from start to end. This is
  // what satisfies the helpers' locking rule, and it makes each request atomic with respect to the
  // test's calls.
  auto route = [rest, weak](std::string_view path, std::function<FakeAnswer(State&, const FakeRequest&)> handler) {
    rest->respond({"POST", std::string(path)}, [weak, handler = std::move(handler)](const FakeRequest& request) {
      // Declared before the lock guard on purpose: destruction runs in reverse, so the mutex is
      // released before the last reference to the state can go.
      auto state = weak.lock();
      if (!state) return FakeAnswer::empty(404);
      std::lock_guard lock(state->mutex);
      return handler(*state, request);
    });
  };

  // --- Password login ---
  route(kLoginPrepare, [](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"username", "installation_id"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    // A challenge for any user name: whether the account exists shows only at the login.
    return s.issue_challenge({"login", text_of(*body, "installation_id"), {}, text_of(*body, "username"), {}, {}});
  });
  route(kLogin, [](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"username", "password", "challenge_id", "installation_id", "public_key", "signature",
                                 "device_name", "platform", "os_version", "client_version", "protocol_version"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    s.check_device_description(request, *body);
    auto* challenge = s.take_challenge(text_of(*body, "challenge_id"), "login", text_of(*body, "installation_id"));
    // The challenge is tied to the user name it was prepared for. Preparing as one user and
    // logging in as another fails here, and the challenge is already spent.
    if (challenge == nullptr || challenge->username != text_of(*body, "username")) {
      return s.refuse(request, 401, "LOGIN_CHALLENGE_INVALID", "登录Challenge无效或已经使用");
    }
    if (!s.signature_holds(*body, *challenge)) return s.refuse_signature(request, *body);
    const Account* account = s.account_by_name(text_of(*body, "username"));
    // An unknown user and a wrong password share one answer, so the client cannot tell them apart.
    if (account == nullptr || account->password != text_of(*body, "password")) {
      return s.refuse(request, 401, "INVALID_CREDENTIALS", "用户名或密码错误");
    }
    return s.tokens_for(*account, *body);
  });

  // --- Registration ---
  route(kRegisterPrepare, [](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"username", "namespace_slug", "sms_challenge_id", "installation_id", "device_fingerprint"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    // The body check has already recorded a mismatch as a fault; here it also ends the request, so
    // one wrong fingerprint shows up in both lists.
    if (!s.fingerprint_matches(text_of(*body, "device_fingerprint"))) {
      return s.refuse(request, 400, "DEVICE_FINGERPRINT_MISMATCH", "设备指纹与设备公钥不一致");
    }
    const std::string sms_id = text_of(*body, "sms_challenge_id");
    // The SMS challenge is only looked at, not consumed, so an abandoned registration can be
    // prepared again with it.
    if (s.usable_sms(sms_id, "register") == nullptr) {
      return s.refuse(request, 401, "SMS_CHALLENGE_INVALID", "短信验证未完成或已经使用");
    }
    if (s.account_by_name(text_of(*body, "username")) != nullptr) return s.refuse(request, 409, "USERNAME_TAKEN", "用户名已被占用");
    return s.issue_challenge({"register", text_of(*body, "installation_id"), {}, text_of(*body, "username"),
                              text_of(*body, "namespace_slug"), sms_id});
  });
  route(kRegister, [](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"username", "namespace_slug", "password", "sms_challenge_id", "registration_challenge_id",
                                 "installation_id", "device_fingerprint", "public_key", "signature", "device_name",
                                 "platform", "os_version", "client_version", "protocol_version", "legal_documents"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    s.check_device_description(request, *body);
    auto* challenge =
        s.take_challenge(text_of(*body, "registration_challenge_id"), "register", text_of(*body, "installation_id"));
    // All three values must repeat those given at prepare, because the checks made there, such as
    // the free user name, were made for them.
    if (challenge == nullptr || challenge->username != text_of(*body, "username") ||
        challenge->namespace_slug != text_of(*body, "namespace_slug") ||
        challenge->sms_challenge_id != text_of(*body, "sms_challenge_id")) {
      return s.refuse(request, 401, "REGISTRATION_CHALLENGE_INVALID", "注册Challenge无效或已经使用");
    }
    if (!s.fingerprint_matches(text_of(*body, "device_fingerprint"))) {
      return s.refuse(request, 400, "DEVICE_FINGERPRINT_MISMATCH", "设备指纹与设备公钥不一致");
    }
    if (!s.signature_holds(*body, *challenge)) return s.refuse_signature(request, *body);
    // Looked up again because two registrations may have been prepared from the same SMS
    // challenge, and the other one may have finished in between. The name is rechecked below for
    // the same reason.
    auto* sms = s.usable_sms(challenge->sms_challenge_id, "register");
    if (sms == nullptr) return s.refuse(request, 401, "SMS_CHALLENGE_INVALID", "短信验证未完成或已经使用");
    if (s.account_by_name(challenge->username) != nullptr) return s.refuse(request, 409, "USERNAME_TAKEN", "用户名已被占用");
    // Consumed only after the last check that can refuse. A bad signature therefore costs the
    // signing challenge but leaves the verified SMS challenge usable for another prepare.
    sms->consumed = true;
    const auto* legal = body->if_contains("legal_documents");
    // The text "null" means a registration succeeded without the member or with an explicit null,
    // whereas an unset optional means none has succeeded yet.
    s.last_legal_documents = legal != nullptr ? json::serialize(*legal) : std::string("null");
    // The phone number comes from the SMS record, since the request carries none: the account gets
    // the number that was actually verified.
    s.accounts.push_back(Account{challenge->username, text_of(*body, "password"), sms->country_code, sms->phone_number,
                                 challenge->namespace_slug, new_fake_id()});
    return s.tokens_for(s.accounts.back(), *body);
  });

  // --- SMS login ---
  route(kSmsLoginPrepare, [](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"sms_challenge_id", "installation_id"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    const std::string sms_id = text_of(*body, "sms_challenge_id");
    auto* sms = s.usable_sms(sms_id, "login");
    if (sms == nullptr) return s.refuse(request, 401, "SMS_CHALLENGE_INVALID", "短信验证未完成或已经使用");
    // Unlike the password flow, this one reports a missing account already at prepare, after the
    // caller has verified the phone number.
    if (s.account_by_phone(sms->country_code, sms->phone_number) == nullptr) {
      return s.refuse(request, 404, "ACCOUNT_NOT_FOUND", "该手机号尚未注册");
    }
    // No user name is stored, because the final step finds the account through the phone number of
    // the SMS challenge.
    return s.issue_challenge({"sms-login", text_of(*body, "installation_id"), {}, {}, {}, sms_id});
  });
  route(kSmsLogin, [](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"sms_challenge_id", "login_challenge_id", "installation_id", "public_key", "signature",
                                 "device_name", "platform", "os_version", "client_version", "protocol_version"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    s.check_device_description(request, *body);
    auto* challenge = s.take_challenge(text_of(*body, "login_challenge_id"), "sms-login", text_of(*body, "installation_id"));
    if (challenge == nullptr || challenge->sms_challenge_id != text_of(*body, "sms_challenge_id")) {
      return s.refuse(request, 401, "LOGIN_CHALLENGE_INVALID", "登录Challenge无效或已经使用");
    }
    if (!s.signature_holds(*body, *challenge)) return s.refuse_signature(request, *body);
    auto* sms = s.usable_sms(challenge->sms_challenge_id, "login");
    if (sms == nullptr) return s.refuse(request, 401, "SMS_CHALLENGE_INVALID", "短信验证未完成或已经使用");
    // The account is found by the verified number, not by anything in the final request, so the
    // client cannot choose whom it signs in as.
    const Account* account = s.account_by_phone(sms->country_code, sms->phone_number);
    if (account == nullptr) return s.refuse(request, 404, "ACCOUNT_NOT_FOUND", "该手机号尚未注册");
    sms->consumed = true;
    return s.tokens_for(*account, *body);
  });

  // --- Password reset ---
  route(kPasswordReset, [](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"country_code", "phone_number", "sms_challenge_id", "installation_id", "new_password"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    auto* sms = s.usable_sms(text_of(*body, "sms_challenge_id"), "reset_password");
    // The request repeats the phone number, and both parts must equal those the code was sent for.
    // Without this, a code verified for one number could reset the password of another.
    if (sms == nullptr || sms->country_code != text_of(*body, "country_code") ||
        sms->phone_number != text_of(*body, "phone_number")) {
      return s.refuse(request, 401, "SMS_CHALLENGE_INVALID", "短信验证未完成或已经使用");
    }
    Account* account = s.account_by_phone(sms->country_code, sms->phone_number);
    if (account == nullptr) return s.refuse(request, 404, "ACCOUNT_NOT_FOUND", "该手机号尚未注册");
    sms->consumed = true;
    // The new password takes effect at once for later logins. The answer below is fixed text, so
    // its session count is not computed.
    account->password = text_of(*body, "new_password");
    return FakeAnswer::json(R"({"status":"password_reset","revoked_sessions":2,"current_session_retained":false})");
  });

  // --- Human verification ---
  route(kHumanChallenges, [rest, weak](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"installation_id", "device_fingerprint"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    const std::string id = new_fake_id();
    // False means not yet answered. The entry has to exist before the verify route for this id can
    // be called.
    s.human_challenges[id] = false;
    // The answer path of this challenge; registered from the service's thread, outside the script's lock.
    rest->respond({"POST", std::string(kHumanChallenges) + "/" + id + "/verify"}, [weak, id](const FakeRequest& answer_request) {
      // This route is registered directly and not through the wrapper above, so it must lock the
      // state itself. The outer handler's lock is no obstacle, as this code runs only for a later
      // request.
      auto state = weak.lock();
      if (!state) return FakeAnswer::empty(404);
      std::lock_guard lock(state->mutex);
      State& st = *state;
      auto answer_body = st.body(answer_request, {"answer", "scene", "country_code", "phone_number", "installation_id",
                                                  "device_fingerprint"});
      if (!answer_body) return st.refuse(answer_request, 400, "INVALID_REQUEST", "请求格式不正确");
      auto& used = st.human_challenges[id];
      if (used) return st.refuse(answer_request, 404, "HUMAN_CHALLENGE_NOT_FOUND", "人机验证已失效，请刷新");
      // Set before the answer is compared, so each image allows a single try. A wrong answer gives
      // 400, and a second attempt on the same id gives 404 even if it is right.
      used = true;
      if (text_of(*answer_body, "answer") != kHumanAnswer) {
        return st.refuse(answer_request, 400, "HUMAN_VERIFICATION_FAILED", "图形验证答案不正确");
      }
      json::object grant{{"verified", st.grant_shape.verified}};
      std::string token;
      // When the test shapes the grant as unverified, the token stays empty and no grant is
      // stored. With `max_sms_uses` at 0 a token is issued but the SMS route refuses it at once.
      if (st.grant_shape.verified) {
        token = "hv-" + new_fake_id();
        st.grants[token] = State::Grant{text_of(*answer_body, "scene"), text_of(*answer_body, "country_code"),
                                        text_of(*answer_body, "phone_number"), st.grant_shape.max_sms_uses};
      }
      grant["verification_token"] = token;
      grant["expires_at"] = st.grant_shape.expires_at;
      grant["max_sms_uses"] = st.grant_shape.max_sms_uses;
      return FakeAnswer::json(json::serialize(grant));
    });
    return FakeAnswer::json(json::serialize(json::object{{"challenge_id", id},
                                                          {"mode", "image_text"},
                                                          {"image_data_url", captcha_data_url(kHumanAnswer)},
                                                          {"hint", "请输入图中的字符"},
                                                          {"expires_at", std::string(kFarFuture)}}));
  });

  // --- SMS codes ---
  route(kSmsChallenges, [rest, weak](State& s, const FakeRequest& request) {
    auto body = s.body(request, {"scene", "country_code", "phone_number", "installation_id", "device_fingerprint",
                                 "human_verification_token"});
    if (!body) return s.refuse(request, 400, "INVALID_REQUEST", "请求格式不正确");
    auto grant = s.grants.find(text_of(*body, "human_verification_token"));
    // The token must be known, have uses left and match the scene and number it was earned for.
    // All failures look alike to the client and send it back to the image challenge.
    if (grant == s.grants.end() || grant->second.uses_left == 0 || grant->second.scene != text_of(*body, "scene") ||
        grant->second.country_code != text_of(*body, "country_code") ||
        grant->second.phone_number != text_of(*body, "phone_number")) {
      return s.refuse(request, 401, "HUMAN_VERIFICATION_REQUIRED", "请先完成人机验证");
    }
    // With `max_sms_uses` of 2 the first request leaves 1, the second leaves 0, and a third is
    // refused. A use is spent when the code is sent, whether or not that code is ever verified.
    --grant->second.uses_left;
    const std::string id = new_fake_id();
    s.sms[id] = State::SmsChallengeRecord{grant->second.scene, grant->second.country_code, grant->second.phone_number};
    const std::string phone_last4 = last4(grant->second.phone_number);
    rest->respond({"POST", std::string(kSmsChallenges) + "/" + id + "/verify"}, [weak, id](const FakeRequest& verify_request) {
      auto state = weak.lock();
      if (!state) return FakeAnswer::empty(404);
      std::lock_guard lock(state->mutex);
      State& st = *state;
      auto verify_body = st.body(verify_request, {"installation_id", "code"});
      if (!verify_body) return st.refuse(verify_request, 400, "INVALID_REQUEST", "请求格式不正确");
      auto& record = st.sms[id];
      const std::string code = text_of(*verify_body, "code");
      // A consumed challenge cannot be verified again, whatever the code. When any code is
      // accepted it must still be exactly six digits, so "12345" fails.
      const bool right = (st.any_sms_code ? is_six_digits(code) : code == kSmsCode) && !record.consumed;
      // Only ever set, not cleared: a wrong code is answered with `verified` false and may be
      // retried, and one sent after a right code leaves the challenge verified.
      if (right) record.verified = true;
      return FakeAnswer::json(json::serialize(json::object{{"challenge_id", id},
                                                            {"verified", right},
                                                            {"phone_last4", last4(record.phone_number)},
                                                            {"verified_at", std::string(kVerifiedAt)},
                                                            {"expires_at", std::string(kFarFuture)}}));
    });
    return FakeAnswer::json(json::serialize(json::object{{"challenge_id", id},
                                                          {"status", "sent"},
                                                          {"phone_last4", phone_last4},
                                                          {"expires_at", std::string(kFarFuture)},
                                                          {"cooldown_seconds", 60}}));
  });
}

// Adds an account as if it had registered earlier. Names and numbers are not checked for
// duplicates; lookups return the first match.
void FakeLogin::add_account(Account account) {
  std::lock_guard lock(state_->mutex);
  if (account.user_id.empty()) account.user_id = new_fake_id();
  state_->accounts.push_back(std::move(account));
}

// Returns a copy taken under the lock, so the caller may keep it while the service's thread
// changes the account, for instance through a password reset.
std::optional<FakeLogin::Account> FakeLogin::account(std::string_view username) const {
  std::lock_guard lock(state_->mutex);
  if (const Account* found = state_->account_by_name(username)) return *found;
  return std::nullopt;
}

void FakeLogin::shape_prepare(PrepareShape shape) {
  std::lock_guard lock(state_->mutex);
  state_->prepare = std::move(shape);
}

void FakeLogin::shape_grant(GrantShape shape) {
  std::lock_guard lock(state_->mutex);
  state_->grant_shape = std::move(shape);
}

void FakeLogin::accept_any_sms_code() {
  std::lock_guard lock(state_->mutex);
  state_->any_sms_code = true;
}

// Replaces any earlier handler, and an empty function turns the notification off. The call comes
// on the thread that answers the request.
void FakeLogin::on_device_named(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->device_named = std::move(handler);
}

void FakeLogin::set_other_device_message(std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->other_device_message = std::move(message);
}

// Affects the next challenge issued by any of the three prepare routes, so it must be armed before
// that prepare request and not before the final one.
void FakeLogin::substitute_next_payload() {
  std::lock_guard lock(state_->mutex);
  state_->substitute_next = true;
}

// Lets a test skip the image and SMS steps: the record starts verified and unconsumed. It has no
// verify route of its own, and it is accepted once, for the given scene only.
std::string FakeLogin::verified_sms_challenge(std::string scene, std::string country_code, std::string phone_number) {
  std::lock_guard lock(state_->mutex);
  const std::string id = new_fake_id();
  state_->sms[id] = State::SmsChallengeRecord{std::move(scene), std::move(country_code), std::move(phone_number), true, false};
  return id;
}

std::vector<std::string> FakeLogin::faults() const {
  std::lock_guard lock(state_->mutex);
  return state_->faults;
}

std::vector<std::string> FakeLogin::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

std::optional<std::string> FakeLogin::last_legal_documents() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_legal_documents;
}

std::vector<std::string> FakeLogin::issued_access_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

// For a learning fake this is empty until a login or registration has proved possession of a key.
std::string FakeLogin::device_public_key() const {
  std::lock_guard lock(state_->mutex);
  return state_->device_public_key;
}

}  // namespace vuru::test
