/*
 * Mints a ticket and a developer request id for a well-formed POST on a project's ticket path. The
 * handler that answer_for registers tells the public front about the ticket first, then builds the
 * answer from the request's own members, and logs the ticket last. issued() reads that log, while
 * requests() filters the service's request log by the paths armed so far. The mutex guards those
 * two lists and is released before any call into the service or the front.
 */
#include "tests/fake_service/fake_control_plane.hpp"

#include <boost/json.hpp>

#include <algorithm>

namespace vuru::test {
namespace {

// Text outside the three named origins falls through to 2.
int origin_number(std::string_view origin) {
  if (origin == "NETWORK_REPLAY") return 3;
  if (origin == "DOCUMENT_COMPOSER") return 4;
  if (origin == "WEBHOOK_REPLAY") return 5;
  return 2;
}

}  // namespace

std::string FakeTickets::path_for(const std::string& project_id) {
  return "/api/v1/projects/" + project_id + "/public-request-tickets";
}

void FakeTickets::answer_for(const std::string& project_id, std::string header_name) {
  {
    std::lock_guard lock{mutex_};
    paths_.push_back(path_for(project_id));
  }
  service_.rest().respond({"POST", path_for(project_id)}, [this, project_id, header_name](const FakeRequest& request) {
    boost::system::error_code ec;
    const boost::json::value body = boost::json::parse(request.body, ec);
    if (ec || !body.is_object()) return FakeAnswer::json(R"({"code":"BAD_BODY","message":"bad body"})", 400);
    const std::string domain_id(body.at("domain_id").as_string());
    const std::string origin(body.at("request_origin").as_string());
    Issued issued{"tkt-" + new_fake_id(), new_fake_id(), origin};
    // Telling the front before the 201 is returned keeps a quick client from presenting a ticket
    // the front has yet to hear of.
    if (front_ != nullptr) {
      const bool is_replay = origin == "NETWORK_REPLAY" || origin == "WEBHOOK_REPLAY";
      front_->accept_ticket({header_name, issued.ticket, issued.developer_request_id, origin_number(origin),
                             is_replay ? 2u : 1u});
    }
    boost::json::object answer;
    answer["ticket"] = issued.ticket;
    answer["ticket_header"] = header_name;
    answer["project_id"] = project_id;
    answer["domain_id"] = domain_id;
    answer["developer_request_id"] = issued.developer_request_id;
    answer["request_origin"] = origin;
    answer["ip_policy_behavior"] = body.at("ip_policy_behavior");
    answer["expires_at"] = "2099-01-01T00:00:00Z";
    {
      std::lock_guard lock{mutex_};
      // The move has to follow the last read of issued above, since it empties the strings.
      issued_.push_back(std::move(issued));
    }
    return FakeAnswer::json(boost::json::serialize(answer), 201);
  });
}

std::vector<FakeTickets::Issued> FakeTickets::issued() const {
  std::lock_guard lock{mutex_};
  return issued_;
}

std::vector<FakeRequest> FakeTickets::requests() const {
  std::vector<std::string> paths;
  {
    std::lock_guard lock{mutex_};
    paths = paths_;
  }
  std::vector<FakeRequest> out;
  for (auto& request : service_.rest().requests()) {
    if (request.method == "POST" && std::find(paths.begin(), paths.end(), request.path) != paths.end()) {
      out.push_back(std::move(request));
    }
  }
  return out;
}

}  // namespace vuru::test
