#pragma once
// FakeDevices: the device-management endpoints of the fake service on top of FakeSession: the
// device list, the elevation SMS challenge and the elevation grants it issues, trust revocation,
// forced logout, the purges with their preflight, the device lifecycle events and the account
// security events.
//
// Grants: issue_elevation() arms the answer of the next elevation request with a new token and
// records the grant (token, remaining operations, expiry text). audit() then checks every
// destructive request: it carries a bearer token and the header "X-Vexlin-Elevation-Token" with a
// token the fake issued, and no token is sent for more operations than its grant allowed. The
// fake never reads a clock: expiry is the client's to enforce, and tests give past or future
// expiry texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::test {

class FakeDevices {
 public:
  struct Grant {
    std::string token;
    std::uint32_t remaining_operations = 0;
    std::string expires_at;
  };

  FakeDevices(FakeService& service, FakeSession& session);

  // --- Elevation ---
  // POST api/v1/account/security/elevations/device/sms/challenges: a challenge with a new id.
  std::string answer_elevation_sms_challenge();
  // The next POST api/v1/account/security/elevations/device answers a new grant.
  Grant issue_elevation(std::uint32_t remaining_operations, std::string expires_at = "2099-01-01T00:00:00Z",
                        std::string scope = "DEVICE_DESTRUCTIVE");
  const std::vector<Grant>& grants() const { return grants_; }

  // --- Devices ---
  // GET api/v1/devices with this session's device marked current and the given others.
  void answer_device_list(const std::vector<std::string>& other_device_ids, std::uint64_t config_revision = 7);
  void answer_revoke(const std::string& device_id);
  void answer_force_logout(const std::string& device_id);
  void answer_purge(const std::string& device_id);
  void answer_purge_current(bool local_cleanup_required);
  void answer_batch_purge(const std::vector<std::string>& device_ids);
  void answer_preflight(std::uint32_t idle_days);
  // The next request of `method path` is refused with the service error `code`.
  void refuse_next(std::string method, std::string path, std::string code, std::uint16_t status = 403);

  // --- Histories ---
  void answer_lifecycle_events(const std::string& page_json);
  void answer_security_events(const std::string& page_json);
  // POST api/v1/account/security/events/<id>/read: the event with read_at set.
  void answer_mark_read(const std::string& event_id);
  // An AccountSecurityEventResponse of the service, with `details`.
  static std::string security_event_json(const std::string& id, std::optional<std::string> read_at);

  // Requests that carried the elevation header, in order.
  std::vector<FakeRequest> elevated_requests() const;
  // Faults in the client's use of grants; empty when it behaved.
  std::vector<std::string> audit() const;

 private:
  FakeService& service_;
  FakeSession& session_;
  std::vector<Grant> grants_;
};

}  // namespace vuru::test
