#include "core/tunnel_http/forward_error.hpp"

#include "agent_tunnel.pb.h"

namespace vuru::core::tunnel_http {

ReplyMessage new_reply(std::string_view request_id) {
  ReplyMessage reply = ReplyMessage::make();
  reply->mutable_http_response()->set_request_id(request_id.data(), request_id.size());
  return reply;
}

ReplyMessage error_reply(std::string_view request_id, std::string_view code, std::string_view message) {
  ReplyMessage reply = new_reply(request_id);
  pb::HttpResponse& response = *reply->mutable_http_response();
  response.set_status_code(0);
  response.set_error_code(code.data(), code.size());
  response.set_error_message(message.data(), message.size());
  return reply;
}

ReplyMessage error_reply(const LocalForwardError& error, std::string_view request_id) {
  return error_reply(request_id, error.code, error.message);
}

}  // namespace vuru::core::tunnel_http
