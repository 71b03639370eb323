// The demo service: a stand-in of the cloud service on 127.0.0.1 with ports the OS picks (REST,
// the agent's gRPC service, the realtime channel, the public HTTP front routing by Host name, the
// same front over HTTPS and a public WebSocket front), serving the one demo account of
// DemoAccount. With --target-port PORT the project Orders points at a local target on
// 127.0.0.1:PORT; with --public-ca-file PATH the certificate of the authority that issued the
// public HTTPS front's certificate is written to PATH (the client trusts it for its own public
// requests); with --grant-devtools the account holds the flag that opens the developer tools; with
// --refuse-profile-saves every profile save is refused (409 "EMAIL_ALREADY_USED"); with
// --extra-devices N the device list holds N more devices (up to 100,000), for long-list checks.
// With --fresh-keyring the account has no document keyring yet (this device sets it up first);
// otherwise the laptop holds it and approves this device once this device registers its key.
// With --ports BASE the listeners bind 127.0.0.1:BASE to BASE+6 (REST, REST over HTTPS, gRPC,
// realtime, public front, public HTTPS front, public WebSocket front) instead of ports the OS picks;
// a port that is taken ends the service with a message naming it.
//
// Prints "api <origin>", "grpc <endpoint>", "realtime <url>", "front <port>", "websocket-front <port>",
// "public-tls-front <port>", "public-hosts <name>...", "browser-host <name>" (Orders' domain that a
// browser sends through local routing's proxy), "account <name> <password>", then
// "listening" once everything serves; logs each REST request it receives to stderr, and serves
// until SIGTERM or SIGINT. It then prints the faults it noted in what the client sent
// ("fault: ..."), the document keyring's state and each document creation it received, and exits 0.

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "tests/demo/demo_account.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vuru_demo_service [--target-port PORT] [--public-ca-file PATH] [--grant-devtools] "
               "[--refuse-profile-saves] [--extra-devices N] [--fresh-keyring] [--ports BASE]\n");
  return 2;
}

void log_requests(std::stop_token stop, const vuru::test::HttpScript& rest) {
  std::size_t logged = 0;
  while (!stop.stop_requested()) {
    const auto requests = rest.wait_for_requests(logged + 1, std::chrono::milliseconds(200));
    for (; logged < requests.size(); ++logged) {
      std::fprintf(stderr, "request %s %s\n", requests[logged].method.c_str(), requests[logged].path.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  vuru::test::DemoOptions options;
  std::string public_ca_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      usage();
      return 0;
    } else if (arg == "--target-port" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long port = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || port == 0 || port > 65535) return usage();
      options.target_port = static_cast<std::uint16_t>(port);
    } else if (arg == "--public-ca-file" && i + 1 < argc) {
      public_ca_file = argv[++i];
    } else if (arg == "--grant-devtools") {
      options.grant_devtools = true;
    } else if (arg == "--refuse-profile-saves") {
      options.refuse_profile_saves = true;
    } else if (arg == "--fresh-keyring") {
      options.fresh_keyring = true;
    } else if (arg == "--ports" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long base = std::strtoul(argv[++i], &end, 10);
      const auto ports = end != nullptr && *end == '\0' && base <= 65535
                             ? vuru::test::DemoPorts::from_base(static_cast<std::uint32_t>(base))
                             : std::nullopt;
      if (!ports) {
        std::fprintf(stderr, "vuru_demo_service: --ports takes a port from 1 to %u\n",
                     65536u - vuru::test::DemoPorts::kCount);
        return usage();
      }
      options.ports = *ports;
    } else if (arg == "--extra-devices" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long count = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || count > 100000) return usage();
      options.extra_devices = static_cast<std::uint32_t>(count);
    } else {
      return usage();
    }
  }

  // Blocked before any thread starts, so that sigwait below is the only place they arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vuru::test::DemoAccount account(options);
  if (!public_ca_file.empty()) {
    std::ofstream out(public_ca_file, std::ios::binary | std::ios::trunc);
    out << account.public_ca_pem();
    out.close();
    if (!out) {
      std::fprintf(stderr, "vuru_demo_service: cannot write %s\n", public_ca_file.c_str());
      return 1;
    }
  }
  std::jthread request_log(log_requests, std::cref(account.rest()));

  std::printf("api %s\n", account.api_origin().c_str());
  std::printf("grpc %s\n", account.grpc_endpoint().c_str());
  std::printf("realtime %s\n", account.realtime_url().c_str());
  std::printf("front %u\n", static_cast<unsigned>(account.front_port()));
  std::printf("websocket-front %u\n", static_cast<unsigned>(account.websocket_front_port()));
  std::printf("public-tls-front %u\n", static_cast<unsigned>(account.tls_front_port()));
  std::printf("public-hosts");
  for (const auto& host : account.public_hosts()) std::printf(" %s", host.c_str());
  std::printf("\n");
  std::printf("browser-host %s\n", account.browser_host().c_str());
  std::printf("account %s %s\n", options.username.c_str(), options.password.c_str());
  std::printf("listening\n");
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  request_log.request_stop();
  request_log.join();
  account.stop();
  for (const auto& fault : account.faults()) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  for (const auto& line : account.summary()) std::fprintf(stderr, "%s\n", line.c_str());
  return 0;
}
