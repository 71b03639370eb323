#include "core/tunnel_http/forward_error.hpp"

#include "agent_tunnel.pb.h"

namespace vuru::core::tunnel_http {

pb::HttpResponse error_reply(std::string_view request_id, std::string_view code, std::string_view message) {
  pb::HttpResponse reply;
  reply.set_request_id(std::string(request_id));
  reply.set_status_code(0);
  reply.set_error_code(std::string(code));
  reply.set_error_message(std::string(message));
  return reply;
}

pb::HttpResponse error_reply(const LocalForwardError& error, std::string_view request_id) {
  return error_reply(request_id, error.code, error.message);
}

}  // namespace vuru::core::tunnel_http
