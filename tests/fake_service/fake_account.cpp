/*
 * Scripts the account replies of a FakeService and picks out the requests that service has
 * recorded. JSON builders make the bodies, and the answering methods register them under a method
 * and path, so a test calls these before its client sends the matching request. Most replies are
 * fixed text; the upload authorization is instead built from each request's body. The class holds
 * just the service reference and the user id, so scripted replies and recorded requests live in
 * the service.
 */
#include "tests/fake_service/fake_account.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <utility>

namespace vuru::test {
namespace {

// toupper is undefined for negative values, so each char goes through unsigned char first.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Keeps a reference, so the service must outlive this object; the id is stored as given and put in
// capitals only when a profile is built.
FakeAccount::FakeAccount(FakeService& service, std::string user_id) : service_(service), user_id_(std::move(user_id)) {}

// The two timestamps differ in form on purpose of coverage: one has a +08:00 offset, the other
// milliseconds and Z, so a client's parser meets both. Absent values are sent as null, not left
// out.
std::string FakeAccount::profile_json(std::uint64_t revision, std::string_view name) const {
  boost::json::object profile{{"user_id", upper(user_id_)},
                              {"username", "fake-user"},
                              {"namespace_slug", "fake"},
                              {"avatar_url", nullptr},
                              {"name", name},
                              {"gender", 1},
                              {"email_verified", false},
                              {"email_verified_at", nullptr},
                              {"profile_revision", revision},
                              {"created_at", "2024-01-01T08:00:00+08:00"},
                              {"updated_at", "2024-02-01T00:00:00.120Z"}};
  return boost::json::serialize(profile);
}

// The GET reports the given revision and the two writes report the next one: after
// answer_profile(7) a GET says 7 and a PATCH says 8. The bodies are fixed here, so a PATCH doesn't
// advance the GET; call this again with 8 for that.
void FakeAccount::answer_profile(std::uint64_t revision) {
  service_.rest().answer({"GET", std::string(kProfile)}, FakeAnswer::json(profile_json(revision)));
  service_.rest().answer({"PATCH", std::string(kProfile)}, FakeAnswer::json(profile_json(revision + 1)));
  service_.rest().answer({"POST", std::string(kAvatarComplete)}, FakeAnswer::json(profile_json(revision + 1)));
}

// Queued rather than set as the standing answer, so it leaves the reply from answer_profile in
// place.
void FakeAccount::delay_next_profile_get(std::chrono::milliseconds delay, std::uint64_t revision) {
  FakeAnswer answer = FakeAnswer::json(profile_json(revision));
  answer.head_delay = delay;
  service_.rest().enqueue({"GET", std::string(kProfile)}, std::move(answer));
}

void FakeAccount::authorize_uploads(std::string required_headers, std::string method, std::optional<std::string> url) {
  // The target is settled now and captured by value with the other arguments, because the handler
  // runs later, when this call's parameters are gone.
  const std::string target = url.value_or(object_store_url());
  service_.rest().respond({"POST", std::string(kAvatarAuthorization)},
                          [required_headers, method, target](const FakeRequest& request) {
                            // Needs a JSON object with mime_type, size and sha256; parse,
                            // as_object or at throws otherwise. The three values are echoed
                            // unchanged, so a size of 12 comes back as expected_size 12. The
                            // required_headers text is also parsed per request, so malformed text
                            // fails there and not in authorize_uploads.
                            const auto body = boost::json::parse(request.body).as_object();
                            boost::json::object answer{{"upload_id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                                       {"method", method},
                                                       {"url", target},
                                                       {"required_headers", boost::json::parse(required_headers)},
                                                       {"expires_at", "2099-01-01T00:00:00Z"},
                                                       {"expected_mime_type", body.at("mime_type")},
                                                       {"expected_size", body.at("size")},
                                                       {"expected_sha256", body.at("sha256")}};
                            return FakeAnswer::json(boost::json::serialize(answer));
                          });
}

void FakeAccount::answer_object_store(std::uint16_t status, FakeHeaders headers) {
  // Both methods are covered because authorize_uploads lets the test choose the method. The answer
  // is rebuilt on each pass since it is moved away at the end, while the headers are copied.
  for (const char* method : {"PUT", "POST"}) {
    FakeAnswer answer = FakeAnswer::empty(status);
    answer.headers = headers;
    service_.rest().answer({method, std::string(kObjectStore)}, std::move(answer));
  }
}

// Uploads sent to the same path without TLS are left out, so an empty result doesn't prove that
// nothing was sent.
std::vector<FakeRequest> FakeAccount::object_store_requests() const {
  std::vector<FakeRequest> out;
  for (auto& request : service_.rest().requests())
    if (request.is_tls && request.path == kObjectStore) out.push_back(std::move(request));
  return out;
}

void FakeAccount::enqueue_avatar_content(FakeAnswer answer) {
  service_.rest().enqueue({"GET", std::string(kAvatarContent)}, std::move(answer));
}

// The hash is written as stated and not compared with the text, so a test can build a catalogue
// whose hash doesn't match.
std::string FakeAccount::catalog_json(std::string_view version_id, std::string_view text, std::string_view stated_hash) {
  boost::json::object document{{"document_code", "terms"},
                               {"name", "用户协议"},
                               {"public_slug", "terms"},
                               {"required_for_registration", true},
                               {"required_for_payment", false},
                               {"required_for_webhook_storage", false},
                               {"sort_order", 1},
                               {"version_id", version_id},
                               {"version_no", "1.0"},
                               {"title", "用户协议"},
                               {"content_format", 1},
                               {"content_text", text},
                               {"content_hash_sha256", stated_hash},
                               {"effective_at", "2024-01-01T00:00:00Z"},
                               {"published_at", "2024-01-01T00:00:00+00:00"}};
  boost::json::object catalog{{"scene", "registration"},
                              {"generated_at", "2024-03-01T00:00:00Z"},
                              {"documents", boost::json::array{document}}};
  return boost::json::serialize(catalog);
}

// Takes the body as finished text, usually from catalog_json, and sends it without checking it.
void FakeAccount::answer_public_documents(std::string catalog) {
  service_.rest().answer({"GET", std::string(kPublicLegal)}, FakeAnswer::json(std::move(catalog)));
}

// Reports a user with nothing left to accept: fulfilled is true and the document list is an empty
// array.
std::string FakeAccount::requirements_json(std::string_view scene) {
  boost::json::object requirements{{"scene", scene},
                                   {"fulfilled", true},
                                   {"generated_at", "2024-03-01T00:00:00Z"},
                                   {"documents", boost::json::array{}}};
  return boost::json::serialize(requirements);
}

// Reading the requirements and posting an acceptance get the same body. The scene is fixed by this
// call and not read from the request, so a client asking for another scene still receives this
// one.
void FakeAccount::answer_requirements(std::string_view scene) {
  service_.rest().answer({"GET", std::string(kLegalRequirements)}, FakeAnswer::json(requirements_json(scene)));
  service_.rest().answer({"POST", std::string(kLegalAcceptances)}, FakeAnswer::json(requirements_json(scene)));
}

// Matches method and path exactly and, unlike object_store_requests, takes plain and TLS requests
// alike.
std::vector<FakeRequest> FakeAccount::requests(std::string_view method, std::string_view path) const {
  std::vector<FakeRequest> out;
  for (auto& request : service_.rest().requests())
    if (request.method == method && request.path == path) out.push_back(std::move(request));
  return out;
}

}  // namespace vuru::test
