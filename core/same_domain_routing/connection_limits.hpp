#pragma once
// What the controlled proxy allows one browser connection: how many it holds at once and how
// long each wait for the browser may last. Every wait is bounded, so that a local process cannot
// hold a connection, and with it a descriptor, by sending nothing or sending slowly.

#include <chrono>
#include <cstddef>

namespace vuru::core::same_domain_routing {

struct ConnectionLimits {
  // Connections held at once, a CONNECT tunnel or a WebSocket relay counting as one. Each may
  // hold a second descriptor towards its local target, so this stays well below the process's
  // 1,024 default descriptors even where the limit cannot be raised.
  std::size_t max_connections = 256;
  // Waiting for a request's first byte: on a new connection, between keep-alive requests, and
  // for the TLS ClientHello of an admitted CONNECT.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds{60}};
  // From a request's first byte to the end of its head; the TLS handshake after its ClientHello.
  std::chrono::milliseconds head_timeout{std::chrono::seconds{10}};
  // Reading one request's whole body.
  std::chrono::milliseconds body_timeout{std::chrono::seconds{60}};
  // The least pace of the browser's bytes while the proxy waits for them (a request's head and
  // body, a TLS handshake): from `receive_grace` after the first byte on, at least
  // `min_receive_rate` bytes a second on average, or the connection is closed. When every
  // connection is taken, a waiting one furthest behind this pace makes room for a new one.
  std::chrono::milliseconds receive_grace{std::chrono::seconds{5}};
  std::size_t min_receive_rate = 500;
  // Writing an answer: the browser must take some of it within this span, each time, or the
  // connection is closed. A browser that stops reading does not hold the connection.
  std::chrono::milliseconds answer_timeout{std::chrono::seconds{60}};
  // The local answers all connections hold at once, from their first byte until the browser has
  // taken them (AnswerBudget); never less than one answer's 16 MiB. Past it, of the answers whose
  // browser is behind the pace below, the one holding the most bytes for the longest is shed and
  // its connection closed; when none is behind, an answer still arriving waits for room.
  std::size_t max_held_answer_bytes = 64 * 1024 * 1024;
  // The least pace of a browser taking an answer while the budget is full: from `answer_grace`
  // after the write began on, at least `min_answer_rate` bytes a second on average. A browser
  // pausing within the grace (a save dialog, a page reading a stream in bursts) is never shed.
  std::chrono::milliseconds answer_grace{std::chrono::seconds{10}};
  std::size_t min_answer_rate = 64 * 1024;
};

}  // namespace vuru::core::same_domain_routing
