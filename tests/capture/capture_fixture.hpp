/*
 * Gives the capture tests records and starts with fixed values, and helpers that read errors and
 * events. Ids and times follow from a small number, so each test can tell its records apart and
 * foresee their order.
 */
#pragma once
// Records and starts for the capture tests.

#include <cstdio>
#include <string>

#include "core/capture/request_debugger.hpp"

namespace vuru::core::capture::testing {

// n fills the last twelve digits in decimal: test_id(5) ends in 000000000005. It must not be
// negative, as a minus sign is no UUID digit. The 36 characters and the terminator fit the buffer.
inline Uuid test_id(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "0190a0b0-0000-7000-8000-%012d", n);
  return Uuid::parse(buffer).value();
}

inline CaptureRecord test_record(int n, const Uuid& project) {
  CaptureRecord r;
  r.capture_id = test_id(n);
  r.request_id = "req-" + std::to_string(n);
  r.project_id = project;
  r.domain_id = test_id(900000);
  // A higher n starts later, so order by n is order by time.
  r.started_at = Timestamp::from_unix(1700000000 + n);
  r.method = "GET";
  r.public_scheme = "https";
  r.public_host = "app.example.test";
  r.public_path_and_query = "/items/" + std::to_string(n);
  r.upstream_path_and_query = r.public_path_and_query;
  r.source_ip = "203.0.113.7";
  r.target_scheme = "http";
  r.target_host = "127.0.0.1";
  r.target_port = 8080;
  r.upstream_host = "127.0.0.1:8080";
  return r;
}

inline CaptureRecordStart test_start(const Uuid& project, std::string path = "/p") {
  CaptureRecordStart s;
  s.request_id = "tunnel-1";
  s.method = "POST";
  s.public_scheme = "https";
  s.public_host = "app.example.test";
  s.public_path_and_query = path;
  s.upstream_path_and_query = path;
  s.source_ip = "203.0.113.9";
  s.origin_source_ip = "203.0.113.9";
  s.target_scheme = "http";
  s.target_host = "127.0.0.1";
  s.target_port = 8080;
  s.upstream_host = "127.0.0.1:8080";
  s.project_id = project;
  s.domain_id = test_id(900000);
  s.billable = true;
  return s;
}

// The message of a Capture error (display() puts the kind in front).
inline std::string message_of(const CoreError& error) {
  const auto* capture = error.get_if<errors::Capture>();
  return capture != nullptr ? capture->message : error.display();
}

// The events a receiver holds now, by type.
inline std::vector<std::string> drain_types(RequestDebugger::Events::Receiver& rx) {
  // Takes the events out, so a second call sees newer ones only. Another kind of item ends the
  // loop and is taken too.
  std::vector<std::string> types;
  while (auto next = rx.try_recv()) {
    if (auto* event = std::get_if<CaptureChangeEvent>(&*next)) types.emplace_back(event->type());
    else break;
  }
  return types;
}

}  // namespace vuru::core::capture::testing
