#pragma once
// FakePublicFront: the service's public HTTP entry for tests. An HTTP/1.1 listener on 127.0.0.1
// (port picked by the OS), plain or over TLS with a leaf the test gives, that turns each request
// into an HttpRequest for the route it is set to, passes it to an idle worker stream of a
// FakeHttpWork and writes the HttpResponse back. A request that presents a ticket the front was
// told about goes on with that ticket's developer request facts, the ticket header removed.
// A failure reply (status 0) becomes 502 with the error code in "x-fake-error-code" and the
// message as the body; no idle worker in time becomes 504. A client that closes its connection
// before its answer has its exchange abandoned (the worker stream is sent HttpRequestCancelled)
// and gets nothing. Connections are kept alive and served on a few io threads of the front's own;
// requests go to the work without a lock, with ids made from a counter.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_service/fake_http.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/test_ca.hpp"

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
  // The published portal a document-portal route (kind 2) names.
  std::string document_id;
  std::string document_version_id;
  std::uint64_t document_portal_revision = 0;
};

// The route for a request's Host (without its port); none: the front answers 404.
using FrontResolver = std::function<std::optional<FrontRoute>(std::string_view host)>;
// The same from the Host and the request target (path and query), for a front that routes some
// paths otherwise, as the service routes a project's document portal.
using FrontRequestResolver = std::function<std::optional<FrontRoute>(std::string_view host, std::string_view target)>;

inline constexpr const char* kFakeErrorCodeHeader = "x-fake-error-code";

// A public request ticket the service issued: a request presenting `ticket` under `header_name`
// reaches the tunnel with these facts.
struct FrontTicket {
  std::string header_name;
  std::string ticket;
  std::string developer_request_id;
  int request_origin = 2;        // the protocol's RequestOrigin number
  std::uint32_t source_kind = 1;  // 2: a public replay
};

class FakePublicFront {
 public:
  FakePublicFront(FakeHttpWork& work, FrontRoute route);
  // The same on 127.0.0.1:`port` (0: one the OS picks), so that a front made after one that is
  // gone serves where its clients connect.
  FakePublicFront(FakeHttpWork& work, FrontRoute route, std::uint16_t port);
  // The same over TLS with `leaf` as the server certificate.
  FakePublicFront(FakeHttpWork& work, FrontRoute route, CertifiedKey leaf);
  // The same over TLS on 127.0.0.1:`port` (0: one the OS picks).
  FakePublicFront(FakeHttpWork& work, FrontRoute route, CertifiedKey leaf, std::uint16_t port);
  ~FakePublicFront();  // closes the listener and every connection, abandoning their exchanges
  FakePublicFront(const FakePublicFront&) = delete;
  FakePublicFront& operator=(const FakePublicFront&) = delete;

  std::uint16_t port() const noexcept;
  std::string url(std::string_view path_and_query) const;

  void set_route(FrontRoute route);
  // Routes every later request by its Host through `resolver` instead of the fixed route.
  void set_resolver(FrontResolver resolver);
  // Routes every later request by its Host and target through `resolver`.
  void set_request_resolver(FrontRequestResolver resolver);
  FrontRoute route() const;
  // The error codes of the failure replies so far, in order.
  std::vector<std::string> error_codes() const;
  // Whether the HttpRequest messages sent from now on are kept for requests() (off by default).
  void keep_requests(bool keep = true);
  // The HttpRequest messages kept so far.
  std::vector<pb::HttpRequest> requests() const;
  // The headers of every request as it arrived (the ticket header still in), in order.
  std::vector<FakeHeaders> received_headers() const;
  // Whether the headers of the requests from now on are kept for received_headers() (on by default).
  void keep_received_headers(bool keep = true);
  // Requests presenting `ticket` from now on carry its facts. Callable from any thread.
  void accept_ticket(FrontTicket ticket);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuru::test
