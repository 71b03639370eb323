#pragma once
// acknowledge_at_once: has the kernel acknowledge what a TCP socket received at once rather than
// after its delayed-acknowledgement timer.
//
// A peer that writes one answer in two pieces (a head, then a body) with Nagle's algorithm on
// holds the second piece until the first is acknowledged; on a kept-alive connection Linux
// delays that acknowledgement by up to 40 ms. The setting does not stick (the kernel goes back to
// delaying on its own), so a reader calls this after each read that leaves it waiting for more.
// Elsewhere than on Linux it does nothing. Errors are ignored: at worst the answer comes late.

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace vuru::core::net {

inline void acknowledge_at_once(int socket) noexcept {
#ifdef __linux__
  const int on = 1;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)socket;
#endif
}

}  // namespace vuru::core::net
