// Certificate trust, the per-request verification switch and the offered application protocols.
#include "core/net/http_client.hpp"

#include <gtest/gtest.h>

#include "tests/fake_service/fake_service.hpp"
#include "tests/net/http_test_support.hpp"

namespace vuru::test {
namespace {

class HttpTlsTest : public ::testing::Test {
 protected:
  HttpResult send(const std::shared_ptr<HttpClient>& client, HttpRequest request) {
    return run_awaitable(client->send(std::move(request)));
  }
  // Switches verification off for this request alone; the options of the client that sends it stay
  // as they were.
  HttpRequest unverified(std::string url) {
    HttpRequest request = get(std::move(url));
    request.verify_tls = false;
    return request;
  }

  FakeService fake_;
};

TEST_F(HttpTlsTest, UntrustedCertificateFailsAsTlsUnlessVerificationIsOff) {
  fake_.rest().answer({"GET", "/hello"}, FakeAnswer::text("hi"));
  const auto client = make_client(HttpClientOptions{});  // the system store only
  const HttpResult refused = send(client, get(fake_.https().url("/hello")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::tls) << refused.error().message;
  // The handshake fails before any HTTP is sent, so the fake has recorded no request.
  EXPECT_TRUE(fake_.rest().requests().empty());

  // The same client is used for all three sends, so its connection pool carries over from one to
  // the next.
  const HttpResult accepted = send(client, unverified(fake_.https().url("/hello")));
  ASSERT_TRUE(accepted) << describe(accepted);
  EXPECT_EQ(accepted->body, "hi");

  // The pooled unverified connection must not serve a request that asks for verification.
  const HttpResult again = send(client, get(fake_.https().url("/hello")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, HttpErrorKind::tls);
  // The one recorded request is the unverified one; the refused sends before and after it never
  // reached the HTTP layer.
  EXPECT_EQ(fake_.rest().requests().size(), 1u);
}

TEST_F(HttpTlsTest, ExtraRootIsTrustedAndClientWideSwitchTurnsVerificationOff) {
  fake_.rest().answer({"GET", "/hello"}, FakeAnswer::text("hi"));
  const HttpResult trusted = send(make_client(fake_), get(fake_.https().url("/hello")));
  ASSERT_TRUE(trusted) << describe(trusted);

  HttpClientOptions options;
  // No extra root is set here, so only the switch can explain the success.
  options.verify_tls = false;
  const HttpResult unverified_client = send(make_client(options), get(fake_.https().url("/hello")));
  ASSERT_TRUE(unverified_client) << describe(unverified_client);
}

// No answer is registered because the exchange must end in the handshake.
TEST_F(HttpTlsTest, RootFromAnotherCaIsNotEnough) {
  const TestCa other = TestCa::generate("Some Other CA");
  HttpClientOptions options;
  // This is a well-formed root, so the client is built and the failure shows up only when sending.
  // The fake's certificate does not chain to it.
  options.extra_ca_pem = other.certificate_pem();
  const HttpResult result = send(make_client(options), get(fake_.https().url("/hello")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::tls);
}

TEST_F(HttpTlsTest, TrustedRootListReplacesTheSystemStore) {
  fake_.rest().answer({"GET", "/hello"}, FakeAnswer::text("hi"));
  // The fake's CA as the only root: trusted without any extra root.
  HttpClientOptions own;
  // Only trusted_roots_pem is set, so success shows that the list works without extra_ca_pem.
  own.trusted_roots_pem = fake_.ca().certificate_pem();
  const HttpResult trusted = send(make_client(own), get(fake_.https().url("/hello")));
  ASSERT_TRUE(trusted) << describe(trusted);

  // Another CA as the only root: refused, and an extra root still adds to the list.
  HttpClientOptions other;
  other.trusted_roots_pem = TestCa::generate("Some Other CA").certificate_pem();
  const HttpResult refused = send(make_client(other), get(fake_.https().url("/hello")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::tls);
  // The foreign root list stays in `other` and the fake's CA is added beside it. A new client is
  // built from the changed options, so the refusal above and this success differ only in the extra
  // root.
  other.extra_ca_pem = fake_.ca().certificate_pem();
  const HttpResult extended = send(make_client(other), get(fake_.https().url("/hello")));
  ASSERT_TRUE(extended) << describe(extended);

  HttpClientOptions malformed;
  // Unusable root text is reported by create(), before any connection is attempted.
  malformed.trusted_roots_pem = "not a certificate";
  const auto client = HttpClient::create(malformed);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, HttpErrorKind::builder);
}

TEST_F(HttpTlsTest, MalformedExtraRootIsABuilderError) {
  // The last entry has proper PEM markers, so finding them is not enough: the content between them
  // must also parse as a certificate.
  for (const char* pem : {"", "not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    HttpClientOptions options;
    options.extra_ca_pem = pem;
    const auto client = HttpClient::create(options);
    ASSERT_FALSE(client) << pem;
    EXPECT_EQ(client.error().kind, HttpErrorKind::builder) << pem;
  }
}

TEST_F(HttpTlsTest, VersionPolicyDecidesTheOfferedProtocols) {
  // The lists are compared as vectors, so order counts: with HTTP/2 allowed, "h2" must be offered
  // ahead of "http/1.1".
  struct Case {
    core::net::HttpVersionPolicy policy;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {core::net::HttpVersionPolicy::http1_only, {"http/1.1"}},
      {core::net::HttpVersionPolicy::http2_allowed, {"h2", "http/1.1"}},
  };
  for (const Case& c : cases) {
    HttpClientOptions options;
    options.version = c.policy;
    // No answer is registered for /alpn. The test needs only some response and the protocol list
    // recorded with the request, and it checks neither status nor body.
    const HttpResult result = send(make_client(fake_, options), get(fake_.https().url("/alpn")));
    ASSERT_TRUE(result) << describe(result);
    // The fake speaks HTTP/1.1 only, so both end there.
    EXPECT_EQ(result->http_version, "HTTP/1.1");
    // The fake keeps its requests across both cases; the sends run one after another, so back() is
    // the one just made.
    EXPECT_EQ(fake_.rest().requests().back().offered_alpn, c.offered);
  }
}

}  // namespace
}  // namespace vuru::test
