/*
 * Plays the server side of token refresh, session, logout and device requests by handing JSON
 * answers to a FakeService, either queued for one request or standing until replaced. Answers are
 * rendered to text when they are set, so later changes of ids or names do not reach them; the live
 * refresh handler is the exception and builds its answer as the request comes. Arming or
 * live-answering a refresh appends one entry to expected_refresh_tokens_, and audit() matches
 * those entries by position against the service's request log. The signing helpers keep no state
 * and check a client's Ed25519 signatures through OpenSSL.
 */
#include "tests/fake_service/fake_session.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "core/common/uuid.hpp"

namespace vuru::test {
namespace {

// Answers are registered under these paths and logged request paths are compared with them for
// equality, so the leading slash matters.
constexpr std::string_view kRefreshPath = "/api/v1/auth/refresh";
constexpr std::string_view kSessionPath = "/api/v1/auth/session";
constexpr std::string_view kLogoutPath = "/api/v1/auth/logout";
constexpr std::string_view kDevicesPath = "/api/v1/devices";

// The fake's own Base64URL, kept apart from the client's so that each checks the other.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Shifts bytes in at the low end and takes six bits at a time from the top of the `count` unread
// ones; older bits falling off the 32-bit buffer have already been written. No padding is added,
// so 32 bytes give 43 characters.
std::string encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right: the byte 0xFF gives '_' for its
  // first six bits, then 11 becomes 110000 = 48, 'w', so the text is "_w".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

// The reverse of encode(): "_w" is 63 then 48, twelve bits of which the upper eight are 0xFF. Bits
// left at the end that do not fill a byte are dropped, and an empty text gives an empty string
// rather than nullopt.
std::optional<std::string> decode(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const auto pos = kAlphabet.find(c);
    // Padding counts as a foreign character too, so a text ending in '=' is refused as a whole.
    if (pos == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(pos);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string error_json(std::string_view code) {
  return boost::json::serialize(boost::json::object{{"code", code}, {"message", "fake session refused"}});
}

std::string new_id() { return core::Uuid::v4().value().to_string(); }

}  // namespace

// Keeps a reference to the service, which must outlive the session. The ids are made in the
// initializer list because answer_profile() already needs user_id_ in the body.
FakeSession::FakeSession(FakeService& service, std::string installation_id)
    : service_(service),
      installation_id_(std::move(installation_id)),
      session_id_(new_id()),
      device_id_(new_id()),
      user_id_(new_id()) {
  // Anything beyond the armed refreshes presents a token the chain has already used.
  service_.rest().answer({"POST", std::string(kRefreshPath)}, FakeAnswer::json(error_json("REFRESH_TOKEN_REUSED"), 401));
  answer_profile();
}

void FakeSession::set_user_id(std::string user_id) {
  user_id_ = std::move(user_id);
  // The profile answer holds the id as finished text, so it has to be built again.
  answer_profile();
}

void FakeSession::answer_profile() {
  // The signed-in user's profile, which every activation fetches; the id in capitals, as a service
  // may send it.
  std::string upper_id = user_id_;
  // The cast to unsigned char is needed because toupper is undefined for negative values. Only
  // letters change: "ab12-" becomes "AB12-". user_json() sends the id as stored, so a client meets
  // both spellings of one id.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  service_.rest().answer({"GET", "/api/v1/account/profile"},
                         FakeAnswer::json(R"({"user_id":")" + upper_id + R"(","username":"fake-user","namespace_slug":"fake",)"
                                          R"("gender":0,"email_verified":false,"email_verified_at":null,"profile_revision":1,)"
                                          R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})"));
}

// Numbers the pairs from 1 and adds the first eight characters of the session id, so tokens of
// different sessions can be told apart: session 3f2a9c10-... starts with access-1-3f2a9c10 and
// refresh-1-3f2a9c10. It leaves current_ alone; the caller decides when the pair takes effect.
FakeTokenPair FakeSession::next_pair() {
  ++issued_;
  FakeTokenPair pair{"access-" + std::to_string(issued_) + "-" + session_id_.substr(0, 8),
                     "refresh-" + std::to_string(issued_) + "-" + session_id_.substr(0, 8)};
  // Access tokens are never removed from this list, so audit() still accepts one from an earlier
  // pair after a rotation.
  issued_access_tokens_.push_back(pair.access_token);
  return pair;
}

FakeTokenPair FakeSession::sign_in() {
  // No entry goes to expected_refresh_tokens_, since a sign-in is not a refresh and would shift
  // the positions audit() relies on.
  current_ = next_pair();
  return *current_;
}

std::string FakeSession::user_json() const {
  return boost::json::serialize(boost::json::object{{"id", user_id_},
                                                    {"username", username_},
                                                    {"namespace_slug", namespace_slug_},
                                                    {"role", 1},
                                                    {"plan_code", "FREE"},
                                                    {"config_revision", 7}});
}

std::string FakeSession::device_record_json(const Issue& issue) const {
  // An installation id in the Issue replaces the session's for this one answer, which lets a test
  // send a device record that does not match the client.
  return boost::json::serialize(boost::json::object{{"id", device_id_},
                                                    {"installation_id", issue.installation_id.value_or(installation_id_)},
                                                    {"name", device_name_},
                                                    {"platform", "linux"},
                                                    {"os_version", nullptr},
                                                    {"client_version", "1.0.4"},
                                                    {"protocol_version", issue.protocol_version},
                                                    {"status", 1}});
}

std::string FakeSession::token_response_json(const FakeTokenPair& pair, const Issue& issue) const {
  boost::json::object response{{"token_type", "Bearer"},
                               {"access_token", pair.access_token},
                               {"access_expires_at", issue.access_expires_at},
                               {"refresh_token", pair.refresh_token},
                               {"refresh_expires_at", issue.refresh_expires_at},
                               {"session_id", session_id_}};
  // The helpers return text; parsing it again nests the user and device as objects instead of
  // quoted strings.
  response["user"] = boost::json::parse(user_json());
  response["device"] = boost::json::parse(device_record_json(issue));
  return boost::json::serialize(response);
}

FakeTokenPair FakeSession::arm_refresh(const Issue& issue) {
  // Must come before next_pair() replaces current_, as the client will present the old token. The
  // chain moves on here, not when the request arrives: after sign_in(), arming twice records
  // refresh-1 and then refresh-2 and leaves pair 3 current. With no current pair the entry is
  // empty, which audit() reports as a fault.
  expected_refresh_tokens_.push_back(current_ ? current_->refresh_token : std::string());
  current_ = next_pair();
  service_.rest().enqueue({"POST", std::string(kRefreshPath)}, FakeAnswer::json(token_response_json(*current_, issue)));
  return *current_;
}

void FakeSession::answer_refreshes_live(Issue issue) {
  // The handler captures `this`, so the session must stay alive for as long as the service may
  // call it; the Issue is copied in and is the same for each answer.
  service_.rest().respond({"POST", std::string(kRefreshPath)}, [this, issue](const FakeRequest& request) {
    boost::system::error_code ec;
    // With an error code the parser does not throw on a malformed body; such a body, a missing
    // member or a member that is not a string all end in the 401 below.
    const boost::json::value body = boost::json::parse(request.body, ec);
    const auto* presented = !ec && body.is_object() ? body.as_object().if_contains("refresh_token") : nullptr;
    const bool is_current = current_ && presented != nullptr && presented->is_string() &&
                            presented->as_string() == current_->refresh_token;
    if (!is_current) {
      // Recorded as a refresh for which no token could be right, so audit() reports it.
      expected_refresh_tokens_.emplace_back();
      return FakeAnswer::json(error_json("REFRESH_TOKEN_REUSED"), 401);
    }
    // Recorded before the rotation, for the same reason as in arm_refresh(). Presenting this token
    // a second time then fails the is_current test.
    expected_refresh_tokens_.push_back(current_->refresh_token);
    current_ = next_pair();
    return FakeAnswer::json(token_response_json(*current_, issue));
  });
}

void FakeSession::arm_refresh_rejection(std::string code, std::uint16_t status) {
  expected_refresh_tokens_.push_back(current_ ? current_->refresh_token : std::string());
  // Reset only after the token has been recorded, since the refused request itself should still
  // present it. Afterwards live refreshes get a 401 until sign_in() or arm_refresh() sets a new
  // pair.
  current_.reset();
  service_.rest().enqueue({"POST", std::string(kRefreshPath)}, FakeAnswer::json(error_json(code), status));
}

void FakeSession::arm_refresh_answer(FakeAnswer answer) {
  // current_ is not rotated, so the retry is expected with the same token: sign_in(), this call
  // and then arm_refresh() record refresh-1 twice.
  expected_refresh_tokens_.push_back(current_ ? current_->refresh_token : std::string());
  service_.rest().enqueue({"POST", std::string(kRefreshPath)}, std::move(answer));
}

std::vector<FakeRequest> FakeSession::refresh_requests() const {
  std::vector<FakeRequest> out;
  for (auto& request : service_.rest().requests()) {
    if (request.method == "POST" && request.path == kRefreshPath) out.push_back(std::move(request));
  }
  return out;
}

// A standing answer that is fixed when this is called: the expiry times come from the Issue and do
// not follow later refreshes. Another session id can be given to answer as if for a different
// session.
void FakeSession::answer_current_session(std::string status, std::optional<std::string> session_id, const Issue& issue) {
  boost::json::object answer{{"session_id", session_id.value_or(session_id_)},
                             {"status", status},
                             {"access_expires_at", issue.access_expires_at},
                             {"refresh_expires_at", issue.refresh_expires_at}};
  answer["user"] = boost::json::parse(user_json());
  answer["device"] = boost::json::parse(device_record_json(issue));
  service_.rest().answer({"GET", std::string(kSessionPath)}, FakeAnswer::json(boost::json::serialize(answer)));
}

void FakeSession::arm_current_session_rejection(std::string code, std::uint16_t status) {
  // Queued for one request only, and the token chain is not touched: the current pair stays
  // current.
  service_.rest().enqueue({"GET", std::string(kSessionPath)}, FakeAnswer::json(error_json(code), status));
}

void FakeSession::answer_logout(FakeAnswer answer) {
  // Logging out does not end the chain here; current_ stays, and audit() goes on accepting the
  // issued access tokens.
  service_.rest().answer({"POST", std::string(kLogoutPath)}, std::move(answer));
}

std::string FakeSession::device_json(const std::string& id, const std::string& name, bool is_current) {
  return boost::json::serialize(boost::json::object{{"id", id},
                                                    {"installation_id", new_id()},
                                                    {"name", name},
                                                    {"platform", "linux"},
                                                    {"os_version", "Debian GNU/Linux 12"},
                                                    {"architecture", "x86_64"},
                                                    {"client_version", "1.0.4"},
                                                    {"protocol_version", 2},
                                                    {"environment_summary", "fake"},
                                                    {"status", 1},
                                                    {"online", true},
                                                    {"is_current", is_current},
                                                    {"last_login_ip", nullptr},
                                                    {"last_seen_ip", nullptr},
                                                    {"last_login_at", nullptr},
                                                    {"last_seen_at", "2025-01-02T03:04:05Z"},
                                                    {"revoked_reason", nullptr},
                                                    {"revoked_at", nullptr},
                                                    {"created_at", "2025-01-01T00:00:00Z"},
                                                    {"updated_at", "2025-01-02T00:00:00Z"}});
}

void FakeSession::answer_device_list(const std::vector<std::string>& devices_json, std::uint64_t config_revision) {
  boost::json::array devices;
  // Each entry must be valid JSON, such as device_json() returns, because this parse throws on
  // anything else. An empty list gives "devices":[].
  for (const auto& device : devices_json) devices.push_back(boost::json::parse(device));
  service_.rest().answer({"GET", std::string(kDevicesPath)},
                         FakeAnswer::json(boost::json::serialize(
                             boost::json::object{{"config_revision", config_revision}, {"devices", std::move(devices)}})));
}

// The answer carries the name given here, whatever name the request asks for, and the device list
// answer is not updated with it.
void FakeSession::answer_rename(const std::string& device_id, const std::string& name) {
  service_.rest().answer({"PATCH", std::string(kDevicesPath) + "/" + device_id},
                         FakeAnswer::json(device_json(device_id, name, true)));
}

std::vector<std::string> FakeSession::audit() const {
  std::vector<std::string> faults;
  // Pairs the n-th logged refresh with the n-th expectation. Armed refreshes that never arrive are
  // not reported; compare armed_refreshes() with the size of refresh_requests() for that.
  std::size_t refresh_index = 0;
  for (const auto& request : service_.rest().requests()) {
    if (request.method == "POST" && request.path == kRefreshPath) {
      const std::string label = "refresh #" + std::to_string(refresh_index + 1);
      if (request.header("authorization")) faults.push_back(label + " carried an Authorization header");
      if (request.header("content-type") != "application/json") faults.push_back(label + " is not sent as application/json");
      if (refresh_index >= expected_refresh_tokens_.size()) {
        faults.push_back(label + " was not expected (only " + std::to_string(expected_refresh_tokens_.size()) + " armed)");
      } else {
        const std::string& expected = expected_refresh_tokens_[refresh_index];
        // Compared as text with the serialized form, so extra members or whitespace in the body
        // count as a fault as well.
        const std::string wanted = boost::json::serialize(boost::json::object{{"refresh_token", expected}});
        if (expected.empty()) {
          faults.push_back(label + " came while no refresh token was valid: " + request.body);
        } else if (request.body != wanted) {
          faults.push_back(label + " sent " + request.body + " instead of " + wanted);
        }
      }
      ++refresh_index;
      // A refresh must not carry a bearer token, so it has to skip the check below, which demands
      // one.
      continue;
    }
    // Any other path under this prefix needs an issued token, including endpoints this session
    // does not answer itself; paths outside it are ignored.
    if (!request.path.starts_with("/api/v1/")) continue;
    const auto authorization = request.header("authorization");
    // The prefix test comes first, so substr(7), which cuts off the seven characters of "Bearer ",
    // is only reached when they are there.
    const bool issued = authorization && authorization->starts_with("Bearer ") &&
                        std::find(issued_access_tokens_.begin(), issued_access_tokens_.end(),
                                  authorization->substr(7)) != issued_access_tokens_.end();
    if (!issued) {
      faults.push_back(request.method + " " + request.path + " carried " +
                       (authorization ? "a token the session never issued: " + *authorization : "no bearer token"));
    }
  }
  return faults;
}

// The payload is not remembered; the caller keeps it and passes it to check_signed_body() later.
std::string FakeSession::issue_signing_payload() {
  std::array<std::uint8_t, 32> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return encode(bytes.data(), bytes.size());
}

// The signature must cover the decoded payload bytes, not their Base64URL text.
bool FakeSession::verify_signature(std::string_view public_key_b64url, std::string_view payload_b64url,
                                   std::string_view signature_b64url) {
  const auto key_bytes = decode(public_key_b64url);
  const auto payload = decode(payload_b64url);
  const auto signature = decode(signature_b64url);
  // A raw Ed25519 public key has 32 bytes and a signature 64; the payload may have any length.
  if (!key_bytes || !payload || !signature || key_bytes->size() != 32 || signature->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data()),
                                  key_bytes->size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires a null digest here
  // and the one-shot EVP_DigestVerify below.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // A mismatch gives 0 and other errors may give a negative value, so only a comparison with 1
  // turns both into false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char*>(payload->data()), payload->size()) == 1;
}

std::vector<std::string> FakeSession::check_signed_body(const FakeRequest& request, std::string_view payload_b64url) const {
  std::vector<std::string> faults;
  boost::system::error_code ec;
  const boost::json::value body = boost::json::parse(request.body, ec);
  if (ec || !body.is_object()) return {"the body is not a JSON object: " + request.body};
  const auto& object = body.as_object();
  // A missing member and one that is not a string look the same to the checks below: both give
  // nullopt.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->as_string());
  };
  const auto installation = text("installation_id");
  const auto public_key = text("public_key");
  const auto signature = text("signature");
  // A missing installation_id compares unequal too, so it is reported here without a check of its
  // own.
  if (installation != installation_id_) faults.push_back("installation_id is not the session's installation");
  if (!public_key || !signature) {
    faults.push_back("public_key or signature is missing");
    // Without both there is nothing to verify, but an installation fault found above is still
    // returned.
    return faults;
  }
  if (!verify_signature(*public_key, payload_b64url, *signature)) faults.push_back("the signature does not verify");
  if (const auto fingerprint = text("device_fingerprint")) {
    // A key that does not decode becomes an empty string here; verify_signature() has already
    // reported it by then.
    const auto key_bytes = decode(*public_key).value_or(std::string());
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(key_bytes.data()), key_bytes.size(), digest.data());
    // The fingerprint is SHA-256 over the raw key bytes, compared in its unpadded form of 43
    // characters; a hex digest or one taken over the key's text does not match.
    if (*fingerprint != encode(digest.data(), digest.size())) faults.push_back("device_fingerprint does not match the key");
  }
  return faults;
}

}  // namespace vuru::test
