// A real HTTP client through the PAC's proxy: curl, when installed, with the local CA as its only
// root, over CONNECT for https and as a plain proxy for http.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/local_routing/pac.hpp"
#include "tests/common/proxy_fixture.hpp"

namespace vuru::test::routing {
namespace {

// The arguments go through a shell, so callers quote what the shell would interpret. The empty
// --noproxy keeps a no_proxy environment variable from sending requests past the proxy. Since
// stderr is merged in, a curl error shows up in the compared text; if the pipe can't be opened,
// the result is empty.
std::string run_curl(const std::string& arguments) {
  std::string out;
  FILE* pipe = ::popen(("curl --silent --show-error --noproxy '' " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

TEST(ProxyWithCurl, HttpsAndHttpThroughThePacsProxy) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  ProxyFixture fx;
  // The route puts /api before the path: a request for /x reaches the target as /api/x, which is
  // where the answers below are registered.
  fx.set_routes({fx.route({.prefix = "/api"})});
  fx.target.rest().respond({"GET", "/api/x"}, [](const FakeRequest& r) {
    return FakeAnswer::text("target saw host " + r.header("host").value_or("?"));
  });
  fx.target.rest().respond({"POST", "/api/up"}, [](const FakeRequest& r) {
    return FakeAnswer::text(std::to_string(r.body.size()));
  });

  auto pac = core::local_routing::PacServer::start(fx.loop.executor(), 0, core::local_routing::generate_pac_token().value(),
                                                   fx.port(), {"app.example.test"});
  ASSERT_TRUE(pac);
  const std::string pac_text = run_curl("'" + (*pac)->url() + "'");
  std::smatch proxy;
  // The match holds iterators into pac_text, so that string must outlive the use of proxy[1], the
  // address and port given to curl.
  ASSERT_TRUE(std::regex_search(pac_text, proxy, std::regex{"PROXY (127\\.0\\.0\\.1:[0-9]+)"})) << pac_text;

  const std::filesystem::path ca = std::filesystem::temp_directory_path() /
                                   ("vuru-routing-ca-" + std::to_string(::getpid()) + ".pem");
  // The temporary stream closes at the end of the statement, so the certificate is on disk before
  // curl reads it.
  std::ofstream{ca} << fx.authority->certificate_pem();
  const std::string via = "--proxy http://" + proxy[1].str() + " --cacert " + ca.string() + " ";
  EXPECT_EQ(run_curl(via + "https://app.example.test/x"), "target saw host app.example.test");
  EXPECT_EQ(run_curl(via + "http://app.example.test/x"), "target saw host app.example.test");
  // A large upload: curl waits for "100 Continue" before it sends the body.
  const std::filesystem::path body = ca.string() + ".body";
  std::ofstream{body} << std::string(3 * 1024 * 1024, 'b');
  // The target answers with the size it received, 3145728, so a truncated body would fail the
  // comparison.
  EXPECT_EQ(run_curl(via + "--data-binary @" + body.string() + " https://app.example.test/up"),
            std::to_string(3 * 1024 * 1024));
  std::filesystem::remove(ca);
  std::filesystem::remove(body);
  fx.loop.run((*pac)->stop());
}

}  // namespace
}  // namespace vuru::test::routing
