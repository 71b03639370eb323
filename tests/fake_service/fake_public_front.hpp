#pragma once
// FakePublicFront: the service's public HTTP entry for tests. A plain HTTP/1.1 listener on
// 127.0.0.1 (port picked by the OS) that turns each request into an HttpRequest for the route it
// is set to, passes it to an idle worker stream of a FakeHttpWork and writes the HttpResponse back.
// A failure reply (status 0) becomes 502 with the error code in "x-fake-error-code" and the
// message as the body; no idle worker in time becomes 504. Each connection is served on a thread
// of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_service/fake_http_work.hpp"

namespace vuru::test {

// The routing facts the service would attach to a public request.
struct FrontRoute {
  std::string project_id;
  std::string domain_id;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  std::string public_scheme = "https";
  std::optional<std::string> public_host;  // none: the request's Host header
  int route_kind = 1;
  std::string source_ip = "127.0.0.1";
};

inline constexpr const char* kFakeErrorCodeHeader = "x-fake-error-code";

class FakePublicFront {
 public:
  FakePublicFront(FakeHttpWork& work, FrontRoute route);
  ~FakePublicFront();  // closes the listener and joins every connection thread
  FakePublicFront(const FakePublicFront&) = delete;
  FakePublicFront& operator=(const FakePublicFront&) = delete;

  std::uint16_t port() const noexcept;
  std::string url(std::string_view path_and_query) const;

  void set_route(FrontRoute route);
  FrontRoute route() const;
  // The error codes of the failure replies so far, in order.
  std::vector<std::string> error_codes() const;
  // Whether the HttpRequest messages sent from now on are kept for requests() (off by default).
  void keep_requests(bool keep = true);
  // The HttpRequest messages kept so far.
  std::vector<pb::HttpRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuru::test
