/*
 * Checks three pure steps of the HTTP worker: reading limits out of a registration message,
 * writing worker events as JSON, and turning send errors into codes and messages. Nothing here
 * opens a connection; each test builds its input by hand and compares the returned value or text.
 */
#include "core/tunnel_http/limits.hpp"

#include <gtest/gtest.h>

#include "core/tunnel_http/forwarder.hpp"
#include "core/tunnel_http/worker_events.hpp"

namespace vuru::core::tunnel_http {
namespace {

// With the timeout unset and both body limits zero, only the timeout is reported. Fixing one field
// at a time then brings up the request limit and the response limit in turn.
TEST(RegistrationLimitsTest, RequiredLimitsAreCheckedInOrderAndHeaderLimitsDefault) {
  pb::HttpWorkerRegistered r;
  r.set_max_request_body_size(0);
  r.set_max_response_body_size(0);
  EXPECT_EQ(limits_from_registration(r).error().display().find("LOCAL_REQUEST_FAILED：Server下发的HTTP请求超时必须大于0") !=
                std::string::npos,
            true);
  r.set_request_timeout_seconds(30);
  EXPECT_NE(limits_from_registration(r).error().display().find("Server下发的请求Body限制必须大于0"), std::string::npos);
  r.set_max_request_body_size(10);
  EXPECT_NE(limits_from_registration(r).error().display().find("Server下发的响应Body限制必须大于0"), std::string::npos);
  r.set_max_response_body_size(20);
  auto limits = limits_from_registration(r);
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->max_response_header_count, 256u);
  EXPECT_EQ(limits->max_response_header_bytes, 65536u);
}

// With 65536 header bytes and a 20 MiB message, the clamped limit must fall between 20836352 and
// 20905984, leaving room for headers. A limit of 1000 already fits and passes unchanged.
TEST(RegistrationLimitsTest, ResponseBodyLimitIsClampedBelowTheMessageLimit) {
  HttpWorkerLimits limits;
  limits.max_response_body_size = 64ull << 20;
  const std::size_t message_limit = 20u << 20;
  const auto clamped = effective_response_body_limit(limits, message_limit);
  EXPECT_LT(clamped, message_limit - limits.max_response_header_bytes);
  EXPECT_GT(clamped, message_limit - 2 * limits.max_response_header_bytes - 16 * 256);
  limits.max_response_body_size = 1000;
  EXPECT_EQ(effective_response_body_limit(limits, message_limit), 1000u);
}

// The text is compared whole, so field order counts; an absent worker id becomes null.
TEST(WorkerEventTest, JsonHasTheTypeFirstAndFieldsInOrder) {
  EXPECT_EQ(HttpWorkerEvent(event::Reconnecting{0, 4}).to_json_text(), R"({"type":"reconnecting","slot":0,"delay_seconds":4})");
  EXPECT_EQ(HttpWorkerEvent(event::Disconnected{3, std::nullopt, "断开\"x\"\n"}).to_json_text(),
            "{\"type\":\"disconnected\",\"slot\":3,\"worker_id\":null,\"message\":\"断开\\\"x\\\"\\n\"}");
  EXPECT_EQ(HttpWorkerEvent(event::RequestCompleted{1, "w", "r", 0, "CONFIG_REVISION_MISMATCH"}).to_json_text(),
            R"({"type":"request_completed","slot":1,"worker_id":"w","request_id":"r","status_code":0,"error_code":"CONFIG_REVISION_MISMATCH"})");
}

TEST(SendErrorTest, ClassifiesTimeoutsTlsAndConnectFailures) {
  HttpError timed_out{HttpErrorKind::timeout, "the request timed out", true};
  EXPECT_EQ(classify_send_error(timed_out, true).message, "请求本地服务超时");
  EXPECT_EQ(classify_send_error(timed_out, true, true).message, "读取本地服务响应超时");
  HttpError tls{HttpErrorKind::tls, "the TLS handshake or certificate check failed: self-signed certificate"};
  EXPECT_EQ(classify_send_error(tls, true).code, "LOCAL_TLS_FAILED");
  HttpError connect{HttpErrorKind::connect, "could not connect to the server: Connection refused"};
  EXPECT_EQ(classify_send_error(connect, true).code, "LOCAL_CONNECT_FAILED");
  // The same error text counts as a TLS failure only when the second argument is true.
  HttpError other{HttpErrorKind::request, "ssl said no"};
  EXPECT_EQ(classify_send_error(other, false).message, "请求本地目标服务失败");
  EXPECT_EQ(classify_send_error(other, true).code, "LOCAL_TLS_FAILED");
}

}  // namespace
}  // namespace vuru::core::tunnel_http
