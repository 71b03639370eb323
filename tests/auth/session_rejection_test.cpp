/*
 * Pins down which errors mean that the session is over, a decision on which signing out and
 * deleting the credential depend. One table pairs errors of different kinds with the expected
 * verdict, and the listed rejection codes are appended to it before all cases run through the same
 * check.
 */
#include "core/auth/session_rejection.hpp"

#include <gtest/gtest.h>

#include "core/api/api_error.hpp"

namespace vuru::core::auth {
namespace {

TEST(SessionRejection, DecidesByVariantAndExactCode) {
  struct Case {
    std::string name;
    CoreError error;
    bool rejection;
  };
  // The HTTP status does not decide: 401 with FORBIDDEN is no rejection, 403 with SESSION_REPLACED
  // is one. Codes must match exactly, including case and blanks. An empty body with 401 counts,
  // though an explicitly empty code does not, so the two must stay distinct. Among the gRPC
  // statuses here, 16 ends the session while 7 and 14 do not. Authentication errors are told apart
  // by their message, so rewording one of those constants in one place alone would change the
  // verdict.
  std::vector<Case> cases = {
      {"401 without a code", api::error_from_body(401, ""), true},
      {"403 SESSION_REPLACED", CoreError::api(403, "SESSION_REPLACED", "m"), true},
      {"401 FORBIDDEN", CoreError::api(401, "FORBIDDEN", "m"), false},
      {"lower case", CoreError::api(401, "session_revoked", "m"), false},
      {"trailing blank", CoreError::api(401, "SESSION_REVOKED ", "m"), false},
      {"longer code", CoreError::api(401, "SESSION_REVOKED_SOON", "m"), false},
      {"empty code", CoreError::api(401, "", "m"), false},
      {"realtime replaced", CoreError::realtime("CONNECTION_REPLACED", "m", false), true},
      {"grpc unauthenticated", GrpcStatus{16, "m", {}}, true},
      {"grpc permission denied", GrpcStatus{7, "m", {}}, false},
      {"grpc unavailable", GrpcStatus{14, "m", {}}, false},
      {"http", HttpError{HttpErrorKind::connect, "refused"}, false},
      {"protocol", CoreError::protocol("m"), false},
      {"secure storage", CoreError::secure_storage("m"), false},
      // The session manager's own endings.
      {"no refresh token", CoreError::authentication(std::string(kNoRefreshToken)), true},
      {"foreign credential", CoreError::authentication(std::string(kForeignCredential)), true},
      {"no session", CoreError::authentication(std::string(kNoSession)), true},
      {"session status", CoreError::authentication(std::string(kSessionStatusPrefix) + "revoked"), true},
      // A revocation the control stream received, whatever text the service gave it.
      {"announced revocation", CoreError::session_ended("设备已被移除"), true},
      {"announced revocation by reason", CoreError::session_ended("SESSION_REVOKED"), true},
      // Refusals of one operation leave the session alone.
      {"unusable token metadata", CoreError::authentication("无法构造gRPC认证Metadata"), false},
      {"missing elevation", CoreError::authentication("请先完成设备安全短信验证"), false},
      {"expired challenge", CoreError::authentication("设备签名Challenge已经过期"), false},
      {"expired login challenge", CoreError::authentication("登录Challenge已经过期，请重新登录"), false},
      {"human verification", CoreError::authentication("人机验证未通过"), false},
  };
  // Status 400 is used because it suggests nothing about authentication, which leaves the code as
  // the sole reason for the verdict. Codes added to the list later are covered without touching
  // the table.
  for (const auto& code : kSessionRejectionCodes) {
    cases.push_back({std::string(code), CoreError::api(400, std::string(code), "m"), true});
  }
  for (const auto& c : cases) EXPECT_EQ(is_session_rejection(c.error), c.rejection) << c.name;
}

}  // namespace
}  // namespace vuru::core::auth
