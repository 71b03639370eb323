#pragma once
// FakeTickets: the public request ticket endpoint of the fake service. Every POST
// api/v1/projects/<id>/public-request-tickets is logged (body as sent) and answered with a new
// ticket and developer request id under the header name the test chose; when a public front is
// given, it is told about every ticket it issues, so the request that presents it reaches the
// tunnel with the ticket's developer request id, origin and source kind.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

inline constexpr const char* kTicketHeader = "x-vexlin-public-request-ticket";

class FakeTickets {
 public:
  struct Issued {
    std::string ticket;
    std::string developer_request_id;
    std::string request_origin;  // as the client asked for it
  };

  FakeTickets(FakeService& service, FakePublicFront* front) : service_{service}, front_{front} {}

  // Answers the project's ticket requests with tickets under `header_name`.
  void answer_for(const std::string& project_id, std::string header_name = kTicketHeader);
  // The tickets issued so far, in order.
  std::vector<Issued> issued() const;
  // The ticket requests received so far.
  std::vector<FakeRequest> requests() const;
  static std::string path_for(const std::string& project_id);

 private:
  FakeService& service_;
  FakePublicFront* front_;
  mutable std::mutex mutex_;
  std::vector<Issued> issued_;
  std::vector<std::string> paths_;
};

}  // namespace vuru::test
