#pragma once
// The errors of the platform facilities that CoreError wraps unchanged: URL parsing, the HTTP
// client, the gRPC channel and call status, and local I/O. (JSON errors are json::Error.)

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vuru::core {

struct UrlError {
  std::string message;
  std::string text() const { return message; }
};

// How the HTTP client classifies a failed exchange.
enum class HttpErrorKind {
  connect,   // resolving the host or opening the connection failed
  timeout,   // the request, the connection or a read timed out
  tls,       // the TLS handshake or certificate check failed
  request,   // sending the request failed
  body,      // reading the response body failed (including a body over its size cap)
  decode,    // a response that arrived could not be decoded
  redirect,  // the service answered with a redirect, which is never followed
  builder,   // the request could not be built
  other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message;
  // True when an I/O error of the timed-out kind appears anywhere in the error's chain of causes.
  bool io_timed_out = false;
  // True when the response body was refused for exceeding its size cap.
  bool is_body_too_large = false;

  bool is_connect() const { return kind == HttpErrorKind::connect; }
  bool is_timeout() const { return kind == HttpErrorKind::timeout || io_timed_out; }
  std::string text() const { return message; }
};

struct GrpcTransportError {
  std::string message;
  std::string text() const { return message; }
};

// A gRPC call that ended with a non-OK status.
struct GrpcStatus {
  int code = 2;  // the standard gRPC status code, 0 to 16
  std::string message;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::string text() const;
};

// The standard name of a gRPC status code ("Unavailable", "DeadlineExceeded", ...); "Unknown"
// for a value outside 0 to 16.
std::string_view grpc_code_name(int code);

inline constexpr int kGrpcDeadlineExceeded = 4;
inline constexpr int kGrpcUnavailable = 14;

struct IoError {
  std::error_code code;
  std::string message;  // what failed, in words; empty to use the code's own text
  std::string path;     // the file or folder it failed on; empty when none is known
  std::string text() const { return message.empty() ? code.message() : message; }
};

}  // namespace vuru::core
