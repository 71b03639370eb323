/*
 * Builds the path and the POST request for a project's ticket exchange; the path has no leading
 * slash, and the request leaves the other ApiRequest members at their defaults.
 */
#include "core/api/public_request_ticket.hpp"

namespace vuru::core::api {

std::string public_request_ticket_path(const Uuid& project_id) {
  return "api/v1/projects/" + project_id.to_string() + "/public-request-tickets";
}

ApiRequest public_request_ticket_request(const Uuid& project_id) {
  ApiRequest request;
  request.method = "POST";
  request.path = public_request_ticket_path(project_id);
  return request;
}

}  // namespace vuru::core::api
