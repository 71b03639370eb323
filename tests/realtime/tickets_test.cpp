/*
 * Checks the two steps between receiving a ticket and dialling, with no network and with fixed
 * times. The ticket answer is first validated against a given clock, then its URL is compared with
 * the configured endpoint and given the ticket as its query. Both report failures as stable codes,
 * which the tests compare instead of message texts.
 */
#include <gtest/gtest.h>

#include "core/realtime/tickets.hpp"

namespace vuru::core::realtime {
namespace {

const char* kEndpoint = "wss://rt.example.test/v1/connect";

// The defaults are valid for the endpoint and for a clock at 1000, so a test changes just the part
// it is about.
RealtimeConnectionTicketResponse answer(std::string url, std::string ticket = "abc") {
  RealtimeConnectionTicketResponse a;
  a.ticket = std::move(ticket);
  a.connect_url = std::move(url);
  a.protocol_version = 1;
  a.expires_at = Timestamp::from_unix(2000);
  return a;
}

std::string code_of(const CoreError& e) { return std::string(e.code().value_or("")); }

TEST(RealtimeTickets, ValidationOrder) {
  const auto now = Timestamp::from_unix(1000);
  auto a = answer(kEndpoint);
  EXPECT_TRUE(validate_ticket(a, now));
  // Three faults at once show the order: the protocol is reported first, then the blank ticket,
  // then the expiry.
  a.protocol_version = 2;
  a.ticket = "";
  a.expires_at = Timestamp::from_unix(1);
  EXPECT_EQ(code_of(validate_ticket(a, now).error()), "REALTIME_TICKET_PROTOCOL_MISMATCH");
  a.protocol_version = 1;
  a.ticket = "   ";
  EXPECT_EQ(code_of(validate_ticket(a, now).error()), "REALTIME_TICKET_EMPTY");
  a.ticket = " t ";
  // An expiry equal to the current time already counts as expired; one second later, 1001 against
  // 1000, passes.
  a.expires_at = now;
  auto expired = validate_ticket(a, now);
  EXPECT_EQ(code_of(expired.error()), "REALTIME_TICKET_EXPIRED");
  a.expires_at = Timestamp::from_unix(1001);
  EXPECT_TRUE(validate_ticket(a, now));
}

TEST(RealtimeTickets, ConnectUrlTakesTheTicketFormEncoded) {
  auto endpoint = net::Url::parse(kEndpoint).value();
  auto plain = resolve_connect_url(endpoint, answer(kEndpoint, "a+b/c= d"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->serialization(), "wss://rt.example.test/v1/connect?ticket=a%2Bb%2Fc%3D+d");
  // A ticket already in the URL is accepted when its decoded value matches: a%2Bb stands for a+b.
  auto carried = resolve_connect_url(endpoint, answer(std::string(kEndpoint) + "?ticket=a%2Bb", "a+b"));
  ASSERT_TRUE(carried);
  EXPECT_TRUE(resolve_connect_url(endpoint, answer("wss://rt.example.test:443/v1/connect")));
}

// Any difference in scheme, host, port, path, user or fragment is an endpoint mismatch; the query
// is judged separately.
TEST(RealtimeTickets, ConnectUrlRefusals) {
  auto endpoint = net::Url::parse(kEndpoint).value();
  const std::pair<std::string, std::string> cases[] = {
      {"ws://rt.example.test/v1/connect", "REALTIME_CONNECT_ENDPOINT_MISMATCH"},
      {"wss://evil.example.test/v1/connect", "REALTIME_CONNECT_ENDPOINT_MISMATCH"},
      {"wss://rt.example.test:8443/v1/connect", "REALTIME_CONNECT_ENDPOINT_MISMATCH"},
      {"wss://rt.example.test/v1/connect/", "REALTIME_CONNECT_ENDPOINT_MISMATCH"},
      {"wss://user@rt.example.test/v1/connect", "REALTIME_CONNECT_ENDPOINT_MISMATCH"},
      {"wss://rt.example.test/v1/connect#f", "REALTIME_CONNECT_ENDPOINT_MISMATCH"},
      {"wss://rt.example.test/v1/connect?ticket=other", "REALTIME_CONNECT_QUERY_INVALID"},
      {"wss://rt.example.test/v1/connect?ticket=abc&x=1", "REALTIME_CONNECT_QUERY_INVALID"},
      {"wss://rt.example.test/v1/connect?t=abc", "REALTIME_CONNECT_QUERY_INVALID"},
      {"word", "REALTIME_CONNECT_URL_INVALID"},
      {"/v1/connect", "REALTIME_CONNECT_URL_INVALID"},
  };
  for (const auto& [url, code] : cases) {
    auto r = resolve_connect_url(endpoint, answer(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(code_of(r.error()), code) << url;
  }
}

}  // namespace
}  // namespace vuru::core::realtime
