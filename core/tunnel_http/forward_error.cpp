#include "core/tunnel_http/forward_error.hpp"

#include "agent_tunnel.pb.h"

namespace vuru::core::tunnel_http {

// The texts are moved in: one set from characters is made as a string first and then copied onto
// the arena, which allocates a long one twice.

ReplyMessage new_reply(std::string_view request_id) {
  ReplyMessage reply = ReplyMessage::make();
  reply->mutable_http_response()->set_request_id(std::string(request_id));
  return reply;
}

ReplyMessage error_reply(std::string_view request_id, std::string_view code, std::string_view message) {
  ReplyMessage reply = new_reply(request_id);
  pb::HttpResponse& response = *reply->mutable_http_response();
  response.set_status_code(0);
  response.set_error_code(std::string(code));
  response.set_error_message(std::string(message));
  return reply;
}

ReplyMessage error_reply(const LocalForwardError& error, std::string_view request_id) {
  return error_reply(request_id, error.code, error.message);
}

}  // namespace vuru::core::tunnel_http
