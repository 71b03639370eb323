#pragma once
// FakeAccount: the account endpoints of the fake service (profile, avatar upload authorization and
// completion, avatar content, phone, SMS challenge and verification, bind and change, password
// change, the public legal catalogue, requirements and acceptances), and an object store on the
// HTTPS listener that records what it receives and answers whatever status the test sets, 3xx
// included. Every answer is scripted by the test; the fake keeps no account of its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

class FakeAccount {
 public:
  static constexpr std::string_view kProfile = "/api/v1/account/profile";
  static constexpr std::string_view kAvatarAuthorization = "/api/v1/account/profile/avatar/upload-authorization";
  static constexpr std::string_view kAvatarComplete = "/api/v1/account/profile/avatar/upload-complete";
  static constexpr std::string_view kAvatarContent = "/api/v1/account/profile/avatar/content";
  static constexpr std::string_view kPhone = "/api/v1/account/phone";
  static constexpr std::string_view kPhoneSms = "/api/v1/account/phone/sms/challenges";
  static constexpr std::string_view kPhoneBind = "/api/v1/account/phone/bind";
  static constexpr std::string_view kPhoneChange = "/api/v1/account/phone/change";
  static constexpr std::string_view kPasswordChange = "/api/v1/account/password/change";
  static constexpr std::string_view kPublicLegal = "/api/v1/public/legal-documents";
  static constexpr std::string_view kLegalRequirements = "/api/v1/account/legal-requirements";
  static constexpr std::string_view kLegalAcceptances = "/api/v1/account/legal-acceptances";
  static constexpr std::string_view kObjectStore = "/object-store/avatar";

  FakeAccount(FakeService& service, std::string user_id);

  // An AccountProfileResponse of this user with `revision`; `user_id` sent in capitals.
  std::string profile_json(std::uint64_t revision, std::string_view name = "Ann") const;
  // GET and PATCH of the profile and the upload completion answer this profile.
  void answer_profile(std::uint64_t revision);
  // The next GET of the profile waits `delay` before its head.
  void delay_next_profile_get(std::chrono::milliseconds delay, std::uint64_t revision);

  // The upload authorization names this image (type, size and digest as sent) and the object
  // store, with `required_headers` (a JSON object text), for `method`, expiring far ahead. Fields
  // can be overridden with `url`.
  void authorize_uploads(std::string required_headers = "{}", std::string method = "PUT",
                         std::optional<std::string> url = std::nullopt);
  // The object store's answer to every upload.
  void answer_object_store(std::uint16_t status, FakeHeaders headers = {});
  std::string object_store_url() const { return service_.https().url(kObjectStore); }
  // Requests the object store received (HTTPS only).
  std::vector<FakeRequest> object_store_requests() const;

  // The avatar content answers, in order.
  void enqueue_avatar_content(FakeAnswer answer);

  // The public catalogue of a scene with one document whose text is `text`; `stated_hash` is what
  // the catalogue says the hash is.
  static std::string catalog_json(std::string_view version_id, std::string_view text, std::string_view stated_hash);
  void answer_public_documents(std::string catalog);
  // Requirements of a scene (the answer of the requirements and acceptance requests).
  static std::string requirements_json(std::string_view scene);
  void answer_requirements(std::string_view scene);

  // Requests of `method path`, in order.
  std::vector<FakeRequest> requests(std::string_view method, std::string_view path) const;

 private:
  FakeService& service_;
  std::string user_id_;
};

}  // namespace vuru::test
