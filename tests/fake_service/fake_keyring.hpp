#pragma once
// FakeKeyring: the document keyring of one account on the fake service, for several devices at
// once. Each device is a FakeSession of the same user (FakeSession::share_user_with); a request
// belongs to the device whose current access token it carries. The fake keeps the device keys,
// the keyring id and version, one envelope per device, the authorisation requests with their
// revision and expiry, and the document-key elevation grants it issued; it seals nothing itself
// unless a fault asks it to. Every request that carried an elevation token is audited against
// the grants.
//
// Answers run on the service's thread; the test arms faults before the call they are meant for.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/document_keyring/secret.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::test {

class FakeKeyring {
 public:
  struct DeviceKey {
    std::string key_id;
    std::string public_key;
  };
  struct Envelope {
    std::string envelope_id;
    std::string sender_device_id;
    std::uint32_t recipient_key_version = 1;
    std::string encapsulated_key;
    std::string ciphertext;
    std::string aad_sha256;
  };
  struct Request {
    std::string request_id;
    std::string device_id;
    std::string device_name;
    std::string public_key;  // as listed (a fault may substitute it)
    std::uint64_t revision = 1;
    std::string expires_at = "2099-01-01T00:00:00Z";
    std::uint32_t status = 1;
  };
  struct Grant {
    std::string token;
    std::uint32_t remaining_operations = 0;
  };

  explicit FakeKeyring(FakeService& service);
  // Serves the device of `session` from here on (the session must outlive the fake).
  void add_device(FakeSession& session, std::string device_name = "设备");
  // The same for a device that has registered a fresh key of its own and asked for the keyring
  // (a pending request another device may approve); nothing of it acts on the service later.
  void add_pending_device(FakeSession& session, std::string device_name);
  // The keyring already exists, held by `holder`: a device of the account that approves every
  // other device of the account as soon as that device registers its key (it seals the master key
  // to it), as a user would from the holding device at once. Call before any request arrives.
  void hold_keyring_on(FakeSession& holder, std::string device_name);

  // --- Elevation ---
  // The next document-key elevation issue answers a grant with this many operations.
  Grant issue_elevation(std::uint32_t remaining_operations, std::string expires_at = "2099-01-01T00:00:00Z",
                        std::string scope = "DOCUMENT_KEY_MANAGEMENT");
  // The next elevated request is refused with this code (403).
  void refuse_next_elevated(std::string code);

  // --- Faults ---
  // Requests are listed with this key instead of the one the device registered.
  void substitute_requested_key(std::optional<std::string> key) { with_lock([&] { substituted_key_ = std::move(key); }); }
  // The initialize answer is an envelope that seals another master key to the same device.
  void seal_other_key_on_initialize() { with_lock([&] { seal_other_key_ = true; }); }
  // The initialize answer reports keyring version 2.
  void answer_keyring_version_two() { with_lock([&] { keyring_version_two_ = true; }); }
  // The device's key is reported registered without a PUT having registered it.
  void report_registered(const std::string& device_id) {
    with_lock([&] { keys_[device_id] = DeviceKey{new_fake_id(), "reported-but-unknown"}; });
  }

  // --- What the fake holds ---
  std::optional<std::string> keyring_id() const;
  std::optional<DeviceKey> key_of(const std::string& device_id) const;
  std::vector<Request> requests() const;
  std::vector<std::string> authorized_devices() const;
  // Faults in the client's use of the elevation; empty when it behaved.
  std::vector<std::string> audit() const;

 private:
  struct Device {
    FakeSession* session = nullptr;
    std::string name;
    std::string first_request_id;  // its decision routes are scripted when the device is added
  };
  template <class F>
  void with_lock(F f) {
    std::lock_guard lock{mutex_};
    f();
  }
  std::optional<std::string> device_of(const FakeRequest& request) const;  // mutex held
  std::string user_of(const std::string& device_id) const;                 // mutex held
  std::optional<FakeAnswer> check_elevation(const FakeRequest& request);    // mutex held; refusal or nothing
  std::string state_json(const std::string& device_id) const;
  std::string envelope_json(const std::string& device_id, const Envelope& envelope) const;
  std::string request_json(const Request& r, bool full) const;

  FakeAnswer on_state(const FakeRequest& request);
  FakeAnswer on_register(const FakeRequest& request);
  FakeAnswer on_envelope(const FakeRequest& request);
  FakeAnswer on_list(const FakeRequest& request);
  FakeAnswer on_create(const FakeRequest& request);
  FakeAnswer on_initialize(const FakeRequest& request);
  FakeAnswer on_decide(const FakeRequest& request);
  FakeAnswer on_issue(const FakeRequest& request);

  FakeService& service_;
  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  std::map<std::string, DeviceKey> keys_;
  std::optional<std::string> keyring_id_;
  std::uint64_t keyring_version_ = 0;
  std::map<std::string, Envelope> envelopes_;
  std::vector<Request> requests_;
  std::vector<std::string> authorized_;
  std::vector<std::pair<std::string, std::string>> armed_grants_;  // answer JSON, token
  std::vector<Grant> grants_;
  std::vector<std::string> faults_;
  std::optional<std::string> refuse_next_elevated_;
  std::optional<std::string> substituted_key_;
  std::optional<core::document_keyring::Secret32> held_master_key_;  // while a holder approves at once
  std::string holder_device_id_;
  bool seal_other_key_ = false;
  bool keyring_version_two_ = false;
};

}  // namespace vuru::test
